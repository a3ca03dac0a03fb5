// Customers and suppliers: the same list and dialog with their own number column.
import { useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { Pencil, Plus, Trash2 } from "lucide-react";
import { api, markStale } from "../../api";
import { ListTable } from "../../components/ListParts";
import { Button } from "../../components/ui/Button";
import { Dialog } from "../../components/ui/Dialog";
import { TextInput } from "../../components/ui/TextInput";
import { ErrorLine, errorText } from "../../components/useNotice";
import { formatMoney } from "../../lib/format";
import { usePermissions } from "../../lib/usePermissions";
import { termsDays } from "./tabs";

export interface Partner {
  id: string;
  name: string;
  phone?: string | null;
  address?: string | null;
  credit_limit?: number | null;
  payment_terms_days?: number | null;
}

export interface PartnerKind {
  key: "customers" | "suppliers";
  read: string;
  write: string;
  add: string;
  titleNew: string;
  titleEdit: string;
  empty: string;
  noun: string;
  /** The number column: its header, its field's placeholder, its key and a new record's value. */
  number: { header: string; placeholder: string; field: "credit_limit" | "payment_terms_days"; initial: number; show: (n: number) => string };
  /** Reads the number field; a text for the error line when it is refused. */
  parse: (text: string) => number | string;
  load: () => Promise<Partner[]>;
  create: (body: object) => Promise<unknown>;
  update: (id: string, body: object) => Promise<unknown>;
  remove: (id: string) => Promise<unknown>;
}

const anyNumber = (text: string) => (text.trim() === "" ? 0 : Number.isFinite(Number(text)) ? Number(text) : 0);

export const CUSTOMERS: PartnerKind = {
  key: "customers",
  read: "customers.read",
  write: "customers.write",
  add: "Tambah Pelanggan",
  titleNew: "Tambah Pelanggan",
  titleEdit: "Edit Pelanggan",
  empty: "Belum ada pelanggan",
  noun: "pelanggan",
  number: { header: "Limit Kredit", placeholder: "Limit Kredit", field: "credit_limit", initial: 0, show: formatMoney },
  parse: anyNumber,
  load: () => api.getCustomers<Partner[]>(),
  create: (b) => api.createCustomer(b),
  update: (id, b) => api.updateCustomer(id, b),
  remove: (id) => api.deleteCustomer(id),
};

export const SUPPLIERS: PartnerKind = {
  key: "suppliers",
  read: "suppliers.read",
  write: "suppliers.write",
  add: "Tambah Supplier",
  titleNew: "Tambah Supplier",
  titleEdit: "Edit Supplier",
  empty: "Belum ada supplier",
  noun: "supplier",
  number: { header: "Terms (hari)", placeholder: "Terms pembayaran (hari)", field: "payment_terms_days", initial: 30, show: String },
  // The server takes whole days only and would refuse a fraction with a technical text.
  parse: (text) => termsDays(text) ?? "Terms pembayaran harus bilangan bulat",
  load: () => api.getSuppliers<Partner[]>(),
  create: (b) => api.createSupplier(b),
  update: (id, b) => api.updateSupplier(id, b),
  remove: (id) => api.deleteSupplier(id),
};

interface FormState {
  id: string | null;
  name: string;
  phone: string;
  address: string;
  number: string;
}

const blank = (kind: PartnerKind): FormState => ({ id: null, name: "", phone: "", address: "", number: String(kind.number.initial) });

/** The body: trimmed texts, blank phone and address left out. */
export function partnerBody(kind: PartnerKind, f: FormState, number: number) {
  const phone = f.phone.trim();
  const address = f.address.trim();
  return {
    name: f.name.trim(),
    ...(phone ? { phone } : {}),
    ...(address ? { address } : {}),
    [kind.number.field]: number,
  };
}

export interface SharedErrorProps {
  error: string;
  setError: (text: string) => void;
  onDialog: (open: boolean) => void;
}

/** A tab's dialog: opening clears the shared error line; the screen knows whether one is open. */
export function useTabDialog<F>({ setError, onDialog }: SharedErrorProps) {
  const [form, setForm] = useState<F | null>(null);
  return {
    form,
    setForm,
    open(f: F) {
      setError("");
      setForm(f);
      onDialog(true);
    },
    close() {
      setForm(null);
      onDialog(false);
    },
  };
}

export function PartnerTab({ kind, ...shared }: SharedErrorProps & { kind: PartnerKind }) {
  const { error, setError } = shared;
  const { can } = usePermissions();
  const canWrite = can(kind.write);
  const list = useQuery({ queryKey: [kind.key], queryFn: kind.load, enabled: can(kind.read) });
  const { form, setForm, open, close } = useTabDialog<FormState>(shared);
  const [busy, setBusy] = useState(false);

  const save = async () => {
    if (!form || busy) return;
    const number = kind.parse(form.number);
    if (typeof number === "string") {
      setError(number);
      return;
    }
    setError("");
    setBusy(true);
    try {
      const body = partnerBody(kind, form, number);
      if (form.id) await kind.update(form.id, body);
      else await kind.create(body);
      await markStale([[kind.key]]);
      close();
    } catch (e) {
      setError(errorText(e, "Gagal menyimpan"));
    } finally {
      setBusy(false);
    }
  };

  const remove = async (p: Partner) => {
    if (!window.confirm(`Hapus ${kind.noun} "${p.name}"?`)) return;
    try {
      await kind.remove(p.id);
      await markStale([[kind.key]]);
    } catch (e) {
      window.alert(errorText(e, "Gagal menghapus"));
    }
  };

  const rows = list.data ?? [];
  const headers = ["Nama", "Telepon", "Alamat", kind.number.header, ...(canWrite ? ["Aksi"] : [])];
  return (
    <div className="flex flex-col gap-3">
      {canWrite ? (
        <div>
          <Button onClick={() => open(blank(kind))}>
            <Plus className="h-4 w-4" />
            {kind.add}
          </Button>
        </div>
      ) : null}
      <ListTable headers={headers} query={list} empty={rows.length === 0 ? kind.empty : null}>
        {rows.map((p) => (
          <tr key={p.id} className="border-t border-gray-100 dark:border-gray-800">
            <td className="px-3 py-2">{p.name}</td>
            <td className="px-3 py-2">{p.phone || "-"}</td>
            <td className="px-3 py-2">{p.address || "-"}</td>
            <td className="px-3 py-2">{kind.number.show(p[kind.number.field] ?? 0)}</td>
            {canWrite ? (
              <td className="px-3 py-2 whitespace-nowrap">
                <Button
                  variant="ghost"
                  size="sm"
                  title="Edit"
                  aria-label={`Edit ${p.name}`}
                  onClick={() =>
                    open({ id: p.id, name: p.name, phone: p.phone ?? "", address: p.address ?? "", number: String(p[kind.number.field] ?? 0) })
                  }
                >
                  <Pencil className="h-4 w-4" />
                </Button>
                <Button variant="ghost" size="sm" title="Hapus" aria-label={`Hapus ${p.name}`} onClick={() => remove(p)}>
                  <Trash2 className="h-4 w-4" />
                </Button>
              </td>
            ) : null}
          </tr>
        ))}
      </ListTable>
      <Dialog open={form !== null} onClose={close} title={form?.id ? kind.titleEdit : kind.titleNew}>
        {form ? (
          <div className="flex flex-col gap-3">
            <TextInput placeholder="Nama *" value={form.name} onChange={(e) => setForm({ ...form, name: e.target.value })} />
            <TextInput placeholder="Telepon" value={form.phone} onChange={(e) => setForm({ ...form, phone: e.target.value })} />
            <TextInput placeholder="Alamat" value={form.address} onChange={(e) => setForm({ ...form, address: e.target.value })} />
            <TextInput
              type="number"
              placeholder={kind.number.placeholder}
              aria-label={kind.number.placeholder}
              value={form.number}
              onChange={(e) => setForm({ ...form, number: e.target.value })}
            />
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
