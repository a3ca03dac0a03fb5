// "Hak Akses": the permission matrix of the editable roles. The saved matrix becomes the
// session's at once, so the screens' buttons follow without a new login.
import { useEffect, useState } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { api, type RolePermissions } from "../../api";
import { Button } from "../../components/ui/Button";
import { Card } from "../../components/ui/Card";
import { EDITABLE_ROLES, PERMISSION_GROUPS, roleLabel, togglePermission } from "../../lib/permissions";
import { useSession } from "../../stores/session";
import { sameMatrix } from "./rules";
import { StatusLines, useAction } from "./status";

export function PermissionsTab() {
  const client = useQueryClient();
  const loaded = useQuery({ queryKey: ["role-permissions"], queryFn: () => api.getRolePermissions() });
  const [working, setWorking] = useState<RolePermissions | null>(null);
  const action = useAction();
  useEffect(() => {
    if (loaded.data) setWorking(loaded.data);
  }, [loaded.data]);

  if (!working || !loaded.data) return <p className="text-sm text-gray-500">Memuat hak akses...</p>;
  const changed = !sameMatrix(working, loaded.data);

  const save = () =>
    action.run("save", "Gagal menyimpan hak akses", async () => {
      await api.updateRolePermissions(working);
      const fresh = await client.fetchQuery({ queryKey: ["role-permissions"], queryFn: () => api.getRolePermissions(), staleTime: 0 });
      setWorking(fresh);
      useSession.getState().setRolePermissions(fresh);
      return "Hak akses berhasil disimpan";
    });

  return (
    <Card className="flex max-w-4xl flex-col gap-4 p-5">
      <div>
        <h2 className="text-lg font-semibold">Hak Akses</h2>
        <p className="text-sm text-gray-500">Atur hak akses per role. Pemilik selalu memiliki akses penuh.</p>
      </div>
      <div className="overflow-x-auto">
        <table className="w-full text-sm">
          <thead className="bg-gray-50 text-left text-xs uppercase text-gray-500 dark:bg-gray-800 dark:text-gray-400">
            <tr>
              <th className="px-3 py-2">Hak Akses</th>
              {EDITABLE_ROLES.map((role) => (
                <th key={role} className="px-3 py-2 text-center">
                  {roleLabel(role)}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {PERMISSION_GROUPS.flatMap((group) => [
              <tr key={group.label} className="bg-gray-50/60 dark:bg-gray-800/40">
                <td colSpan={EDITABLE_ROLES.length + 1} className="px-3 py-2 font-semibold">
                  {group.label}
                </td>
              </tr>,
              ...group.permissions.map((p) => (
                <tr key={p.id} className="border-t border-gray-100 dark:border-gray-800">
                  <td className="px-3 py-2 pl-6">{p.label}</td>
                  {EDITABLE_ROLES.map((role) => (
                    <td key={role} className="px-3 py-2 text-center">
                      <input
                        type="checkbox"
                        aria-label={`${p.label} — ${roleLabel(role)}`}
                        checked={(working[role] ?? []).includes(p.id)}
                        onChange={(e) => setWorking(togglePermission(working, role, p.id, e.target.checked))}
                      />
                    </td>
                  ))}
                </tr>
              )),
            ])}
          </tbody>
        </table>
      </div>
      <StatusLines success={action.success} error={action.error} />
      <div className="flex gap-2">
        <Button onClick={save} disabled={!changed || action.busy}>
          {action.busy ? "Menyimpan..." : "Simpan Hak Akses"}
        </Button>
        <Button variant="secondary" onClick={() => setWorking(loaded.data)} disabled={!changed || action.busy}>
          Reset
        </Button>
      </div>
    </Card>
  );
}
