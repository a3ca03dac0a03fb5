// Product categories: add, rename, activate, deactivate and delete while unused.
import { useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { Pencil, Plus, Power, PowerOff, Trash2 } from "lucide-react";
import { api, markStale } from "../../api";
import { ListTable, SELECT_CLASS } from "../../components/ListParts";
import { Badge } from "../../components/ui/Badge";
import { Button } from "../../components/ui/Button";
import { Dialog } from "../../components/ui/Dialog";
import { TextInput } from "../../components/ui/TextInput";
import { ErrorLine, errorText } from "../../components/useNotice";
import { usePermissions } from "../../lib/usePermissions";
import type { Category, CategoryType } from "../produk/types";
import { useTabDialog, type SharedErrorProps } from "./PartnerTab";

export const FOR_TYPE_LABELS: Record<CategoryType, string> = { barang: "Barang", jasa: "Jasa", both: "Semua" };

interface FormState {
  id: string | null;
  name: string;
  for_type: CategoryType;
}

const refresh = () => markStale([["categories"]]);

export function CategoryTab(shared: SharedErrorProps) {
  const { error, setError } = shared;
  const { can } = usePermissions();
  const canWrite = can("categories.write");
  const list = useQuery({ queryKey: ["categories"], queryFn: () => api.getCategories<Category[]>() });
  const [notice, setNotice] = useState("");
  const { form, setForm, open, close } = useTabDialog<FormState>(shared);
  const [busy, setBusy] = useState(false);

  const save = async () => {
    if (!form || busy || form.name.trim() === "") return;
    setBusy(true);
    try {
      const body = { name: form.name.trim(), for_type: form.for_type };
      if (form.id) await api.updateCategory(form.id, body);
      else await api.createCategory(body);
      await refresh();
      close();
    } catch (e) {
      setError(errorText(e, "Gagal menyimpan"));
    } finally {
      setBusy(false);
    }
  };

  /** Activation, deactivation or deletion: the notice clears first, a failure is an alert. */
  const act = async (run: () => Promise<{ message?: string } | null>) => {
    setNotice("");
    try {
      const reply = await run();
      if (reply?.message) setNotice(reply.message);
      await refresh();
    } catch (e) {
      window.alert(errorText(e, "Gagal"));
    }
  };

  const deactivate = (c: Category) => {
    if (!window.confirm(`Nonaktifkan kategori "${c.name}"?\n\nKategori tidak akan muncul di tab produk Kasir.`)) return;
    void act(() => api.deactivateCategory(c.id));
  };
  const activate = (c: Category) => void act(() => api.activateCategory(c.id));
  const remove = (c: Category) => {
    if (!window.confirm(`Hapus kategori "${c.name}"?`)) return;
    void act(async () => {
      await api.deleteCategory(c.id);
      return null;
    });
  };

  const rows = list.data ?? [];
  return (
    <div className="flex flex-col gap-3">
      <p className="text-sm text-gray-600 dark:text-gray-400">
        Kategori untuk mengelompokkan produk di Kasir dan Produk. Kategori nonaktif tidak muncul di tab Kasir; hapus hanya jika belum dipakai produk.
      </p>
      {canWrite ? (
        <div>
          <Button onClick={() => open({ id: null, name: "", for_type: "both" })}>
            <Plus className="h-4 w-4" />
            Tambah Kategori
          </Button>
        </div>
      ) : null}
      {notice ? (
        <div role="status" className="rounded-lg border border-teal-200 bg-teal-50 px-3 py-2 text-sm text-teal-800 dark:border-teal-900 dark:bg-teal-950 dark:text-teal-200">
          {notice}
        </div>
      ) : null}
      <ListTable
        headers={["Nama", "Untuk Tipe", "Produk", "Status", ...(canWrite ? ["Aksi"] : [])]}
        query={list}
        empty={rows.length === 0 ? "Belum ada kategori" : null}
      >
        {rows.map((c) => {
          const active = c.is_active !== false;
          const used = (c.product_count ?? 0) > 0;
          return (
            <tr key={c.id} className={`border-t border-gray-100 dark:border-gray-800 ${active ? "" : "bg-gray-50 text-gray-500 dark:bg-gray-800/50"}`}>
              <td className="px-3 py-2">{c.name}</td>
              <td className="px-3 py-2">{FOR_TYPE_LABELS[c.for_type] ?? c.for_type}</td>
              <td className="px-3 py-2">{c.product_count ?? 0}</td>
              <td className="px-3 py-2">
                <Badge variant={active ? "success" : "default"}>{active ? "Aktif" : "Nonaktif"}</Badge>
              </td>
              {canWrite ? (
                <td className="px-3 py-2 whitespace-nowrap">
                  <Button variant="ghost" size="sm" title="Edit" aria-label={`Edit ${c.name}`} onClick={() => open({ id: c.id, name: c.name, for_type: c.for_type })}>
                    <Pencil className="h-4 w-4" />
                  </Button>
                  {active ? (
                    <Button variant="ghost" size="sm" title="Nonaktifkan — sembunyikan dari tab Kasir" aria-label={`Nonaktifkan ${c.name}`} onClick={() => deactivate(c)}>
                      <PowerOff className="h-4 w-4" />
                    </Button>
                  ) : (
                    <Button variant="ghost" size="sm" title="Aktifkan kembali" aria-label={`Aktifkan ${c.name}`} onClick={() => activate(c)}>
                      <Power className="h-4 w-4" />
                    </Button>
                  )}
                  <Button
                    variant="ghost"
                    size="sm"
                    title={used ? "Hapus — nonaktifkan jika masih dipakai produk" : "Hapus"}
                    aria-label={`Hapus ${c.name}`}
                    disabled={used}
                    onClick={() => remove(c)}
                  >
                    <Trash2 className="h-4 w-4" />
                  </Button>
                </td>
              ) : null}
            </tr>
          );
        })}
      </ListTable>
      <Dialog open={form !== null} onClose={close} title={form?.id ? "Edit Kategori" : "Tambah Kategori"}>
        {form ? (
          <div className="flex flex-col gap-3">
            <TextInput placeholder="Nama kategori *" aria-label="Nama kategori *" value={form.name} onChange={(e) => setForm({ ...form, name: e.target.value })} />
            <label className="flex flex-col gap-1 text-sm">
              Untuk tipe produk
              <select
                className={SELECT_CLASS}
                value={form.for_type}
                onChange={(e) => setForm({ ...form, for_type: e.target.value as CategoryType })}
              >
                <option value="both">Semua (barang &amp; jasa)</option>
                <option value="barang">Barang saja</option>
                <option value="jasa">Jasa saja</option>
              </select>
            </label>
            <ErrorLine text={error} />
            <div className="flex justify-end">
              <Button onClick={save} disabled={form.name.trim() === "" || busy}>
                Simpan
              </Button>
            </div>
          </div>
        ) : null}
      </Dialog>
    </div>
  );
}
