// The payment methods the till offers: rename, switch on and off, delete the unused ones of
// the user's own, add new ones. Credit methods stay on; system methods stay.
import { useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { Check, Pencil, Power, PowerOff, Trash2, X } from "lucide-react";
import { api, markStale } from "../../api";
import { ListTable } from "../../components/ListParts";
import { Badge } from "../../components/ui/Badge";
import { Button } from "../../components/ui/Button";
import { Card } from "../../components/ui/Card";
import { TextInput } from "../../components/ui/TextInput";
import { StatusLines, useAction } from "./status";

interface PaymentMethod {
  id: string;
  name: string;
  is_active: boolean;
  is_system: boolean;
  is_credit: boolean;
  sort_order: number;
  usage_count: number;
}

// Both the full list here and the till's active list.
const refreshMethods = () => markStale([["payment-methods"]]);

export function PaymentMethodsPanel() {
  const methods = useQuery({ queryKey: ["payment-methods"], queryFn: () => api.getPaymentMethods<PaymentMethod[]>() });
  // Keyed by the change, so only its own button waits.
  const action = useAction<string>();
  const busy = action.running;
  const [renaming, setRenaming] = useState<{ id: string; name: string } | null>(null);
  const [newName, setNewName] = useState("");

  const act = (key: string, work: () => Promise<unknown>, success: string, after?: () => void) =>
    action.run(key, "Gagal memperbarui metode bayar", async () => {
      await work();
      after?.();
      await refreshMethods();
      return success;
    });

  const add = () =>
    act("add", () => api.createPaymentMethod({ name: newName.trim() }), "Metode bayar ditambahkan", () => setNewName(""));
  const rename = () =>
    renaming &&
    act("rename", () => api.updatePaymentMethod(renaming.id, { name: renaming.name.trim() }), "Metode bayar diperbarui", () => setRenaming(null));
  const toggle = (m: PaymentMethod) =>
    act(m.id, () => (m.is_active ? api.deactivatePaymentMethod(m.id) : api.activatePaymentMethod(m.id)), "Status metode bayar diperbarui");
  const remove = (m: PaymentMethod) => {
    if (!window.confirm(`Hapus metode "${m.name}"?`)) return;
    void act(m.id, () => api.deletePaymentMethod(m.id), "Metode bayar dihapus");
  };
  const startRename = (m: PaymentMethod) => {
    action.clear();
    setRenaming({ id: m.id, name: m.name });
  };

  const list = methods.data ?? [];
  return (
    <Card className="flex flex-col gap-3 p-5">
      <div>
        <h2 className="text-lg font-semibold">Metode Bayar</h2>
        <p className="text-sm text-gray-500">Atur metode yang muncul di kasir — tunai, QRIS, dompet digital, transfer, dan lainnya.</p>
      </div>
      <ListTable headers={["Nama", "Status", "Aksi"]} query={methods} empty={list.length ? null : "Belum ada metode bayar"}>
        {list.map((m) => (
          <tr key={m.id} className="border-t border-gray-100 dark:border-gray-800" data-method={m.id}>
            <td className="px-3 py-2">
              {renaming?.id === m.id ? (
                <TextInput
                  aria-label="Nama metode"
                  value={renaming.name}
                  autoFocus
                  onChange={(e) => setRenaming({ id: m.id, name: e.target.value })}
                />
              ) : (
                <span className="flex flex-wrap items-center gap-2">
                  {m.name}
                  {m.is_credit ? <Badge variant="warning">Piutang</Badge> : null}
                  {m.is_system && !m.is_credit ? <span className="text-xs text-gray-500">Bawaan</span> : null}
                </span>
              )}
            </td>
            <td className="px-3 py-2">
              <Badge variant={m.is_active ? "success" : "default"}>{m.is_active ? "Aktif" : "Nonaktif"}</Badge>
            </td>
            <td className="px-3 py-2">
              {renaming?.id === m.id ? (
                <span className="flex gap-1">
                  <Button size="sm" title="Simpan" onClick={() => void rename()} disabled={busy === "rename"}>
                    <Check className="h-4 w-4" /> Simpan
                  </Button>
                  <Button size="sm" variant="secondary" title="Batal" onClick={() => setRenaming(null)}>
                    <X className="h-4 w-4" /> Batal
                  </Button>
                </span>
              ) : (
                <span className="flex gap-1">
                  <Button size="sm" variant="ghost" title="Ubah nama" onClick={() => startRename(m)}>
                    <Pencil className="h-4 w-4" />
                  </Button>
                  {!m.is_credit ? (
                    <Button size="sm" variant="ghost" title={m.is_active ? "Nonaktifkan" : "Aktifkan"} onClick={() => void toggle(m)} disabled={busy !== null}>
                      {m.is_active ? <PowerOff className="h-4 w-4" /> : <Power className="h-4 w-4" />}
                    </Button>
                  ) : null}
                  {!m.is_system && m.usage_count === 0 ? (
                    <Button size="sm" variant="ghost" title="Hapus" onClick={() => remove(m)} disabled={busy !== null}>
                      <Trash2 className="h-4 w-4 text-red-600" />
                    </Button>
                  ) : null}
                </span>
              )}
            </td>
          </tr>
        ))}
      </ListTable>
      <div className="flex gap-2">
        <TextInput placeholder="Nama metode baru, mis. ShopeePay" value={newName} onChange={(e) => setNewName(e.target.value)} />
        <Button onClick={() => void add()} disabled={newName.trim() === "" || busy === "add"}>
          Tambah
        </Button>
      </div>
      <StatusLines success={action.success} error={action.error} />
    </Card>
  );
}
