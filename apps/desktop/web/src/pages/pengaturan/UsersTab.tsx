// "Pengguna": the users, a form for a new one and a dialog to edit one.
import { useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { UserCog } from "lucide-react";
import { api, markStale, type User } from "../../api";
import { Field, ListTable, SELECT_CLASS } from "../../components/ListParts";
import { Badge } from "../../components/ui/Badge";
import { Button } from "../../components/ui/Button";
import { Card } from "../../components/ui/Card";
import { Dialog } from "../../components/ui/Dialog";
import { TextInput } from "../../components/ui/TextInput";
import { ErrorLine } from "../../components/useNotice";
import { useSubmit } from "../../components/useSubmit";
import { ROLES, roleLabel } from "../../lib/permissions";
import { useSession } from "../../stores/session";
import { DEFAULT_USER_PASSWORD, editUserRequest, EMPTY_NEW_USER, newUserRequest, type EditUserForm } from "./rules";
import { StatusLines, useAction } from "./status";

const refreshUsers = () => markStale([["users"]]);

function RoleSelect({ value, onChange }: { value: string; onChange: (role: string) => void }) {
  return (
    <select className={SELECT_CLASS} value={value} onChange={(e) => onChange(e.target.value)}>
      {ROLES.map((r) => (
        <option key={r.id} value={r.id}>
          {r.label}
        </option>
      ))}
    </select>
  );
}

export function UsersTab() {
  const users = useQuery({ queryKey: ["users"], queryFn: () => api.getUsers() });
  const [form, setForm] = useState(EMPTY_NEW_USER);
  const action = useAction();
  const [editing, setEditing] = useState<User | null>(null);

  const add = () =>
    action.run("save", "Gagal menambah user", async () => {
      const request = newUserRequest(form);
      if ("error" in request) throw new Error(request.error);
      await api.createUser(request.body);
      await refreshUsers();
      setForm(EMPTY_NEW_USER);
      return "User berhasil ditambahkan";
    });

  const list = users.data ?? [];
  return (
    <Card className="flex max-w-4xl flex-col gap-4 p-5">
      <div>
        <h2 className="text-lg font-semibold">Manajemen User</h2>
        <p className="text-sm text-gray-500">Kelola akun pengguna aplikasi.</p>
      </div>
      <div className="grid gap-3 sm:grid-cols-4">
        <Field label="Username">
          <TextInput value={form.username} onChange={(e) => setForm({ ...form, username: e.target.value })} />
        </Field>
        <Field label="Nama lengkap">
          <TextInput value={form.name} onChange={(e) => setForm({ ...form, name: e.target.value })} />
        </Field>
        <Field label="Password">
          <TextInput
            type="password"
            autoComplete="new-password"
            placeholder={`Password (kosongkan = ${DEFAULT_USER_PASSWORD})`}
            title="Password bawaan server untuk user baru; server dapat diberi yang lain lewat KELVARIND_DEFAULT_USER_PASSWORD"
            value={form.password}
            onChange={(e) => setForm({ ...form, password: e.target.value })}
          />
        </Field>
        <Field label="Role">
          <RoleSelect value={form.role} onChange={(role) => setForm({ ...form, role })} />
        </Field>
      </div>
      <StatusLines success={action.success} error={action.error} />
      <Button className="self-start" onClick={add} disabled={action.busy}>
        {action.busy ? "Menyimpan..." : "Tambah User"}
      </Button>

      <ListTable headers={["Username", "Nama", "Role", "Status", "Aksi"]} query={users} empty={list.length ? null : "Belum ada user"}>
        {list.map((u) => (
          <tr key={u.id} className="border-t border-gray-100 dark:border-gray-800">
            <td className="px-3 py-2">{u.username}</td>
            <td className="px-3 py-2">{u.name}</td>
            <td className="px-3 py-2">{roleLabel(u.role)}</td>
            <td className="px-3 py-2">
              <Badge variant={u.is_active ? "success" : "default"}>{u.is_active ? "Aktif" : "Nonaktif"}</Badge>
            </td>
            <td className="px-3 py-2">
              <Button size="sm" variant="ghost" title="Edit user" onClick={() => setEditing(u)}>
                <UserCog className="h-4 w-4" />
              </Button>
            </td>
          </tr>
        ))}
      </ListTable>
      {editing ? <EditUserDialog key={editing.id} user={editing} onClose={() => setEditing(null)} /> : null}
    </Card>
  );
}

function EditUserDialog({ user, onClose }: { user: User; onClose: () => void }) {
  const [form, setForm] = useState<EditUserForm>({ name: user.name, role: user.role, isActive: user.is_active, password: "" });
  const submit = useSubmit();

  const save = () =>
    submit.run("Gagal menyimpan user", async () => {
      const request = editUserRequest(form);
      if ("error" in request) return request.error;
      const updated = await api.updateUser(user.id, request.body);
      await refreshUsers();
      const session = useSession.getState();
      if (session.user?.id === user.id) session.setUser(updated);
      onClose();
    });

  return (
    <Dialog open onClose={onClose} title={`Edit User — ${user.username}`} size="sm">
      <div className="flex flex-col gap-3">
        <Field label="Nama">
          <TextInput value={form.name} onChange={(e) => setForm({ ...form, name: e.target.value })} />
        </Field>
        <Field label="Role">
          <RoleSelect value={form.role} onChange={(role) => setForm({ ...form, role })} />
        </Field>
        <label className="flex items-center gap-2 text-sm">
          <input type="checkbox" checked={form.isActive} onChange={(e) => setForm({ ...form, isActive: e.target.checked })} />
          Akun aktif
        </label>
        <Field label="Reset password">
          <TextInput
            type="password"
            autoComplete="new-password"
            placeholder="Kosongkan jika tidak diubah"
            value={form.password}
            onChange={(e) => setForm({ ...form, password: e.target.value })}
          />
        </Field>
        <ErrorLine text={submit.error} />
        <Button className="w-full" onClick={save} disabled={submit.busy}>
          {submit.busy ? "Menyimpan..." : "Simpan"}
        </Button>
      </div>
    </Dialog>
  );
}
