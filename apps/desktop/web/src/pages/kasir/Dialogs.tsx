// The till's smaller dialogs: quick customer, parked carts, the choice of a unit or of the product
// a shared code names, shortcut list.
import { useState, type FormEvent, type ReactNode } from "react";
import { Button } from "../../components/ui/Button";
import { Dialog } from "../../components/ui/Dialog";
import { TextInput } from "../../components/ui/TextInput";
import { formatMoney } from "../../lib/format";
import { choiceRows, type Holder } from "./codes";
import { CART_KEYS_MARKER, TAKES_SCANS_MARKER } from "./keys";
import { readAmount } from "./payment";
import type { Parked } from "./types";

/**
 * Inside a dialog without fields, so = - Delete and the arrows keep acting on the cart, and a
 * scanner's burst is a scan.
 */
const CartKeys = () => <span hidden {...{ [CART_KEYS_MARKER]: "", [TAKES_SCANS_MARKER]: "" }} />;

const Field = ({ label, children }: { label: string; children: ReactNode }) => (
  <label className="block text-sm font-medium text-gray-700 dark:text-gray-300">
    {label}
    <div className="mt-1">{children}</div>
  </label>
);

export interface QuickCustomer {
  name: string;
  phone?: string;
  address?: string;
  credit_limit: number;
}

export function QuickCustomerDialog({ open, onClose, onSave }: { open: boolean; onClose: () => void; onSave: (c: QuickCustomer) => Promise<boolean> }) {
  const [name, setName] = useState("");
  const [phone, setPhone] = useState("");
  const [address, setAddress] = useState("");
  const [limit, setLimit] = useState("0");
  const [saving, setSaving] = useState(false);
  const blank = name.trim() === "";

  const save = async (event: FormEvent) => {
    event.preventDefault();
    if (blank || saving) return;
    setSaving(true);
    const body: QuickCustomer = { name: name.trim(), credit_limit: readAmount(limit) ?? 0 };
    if (phone.trim()) body.phone = phone.trim();
    if (address.trim()) body.address = address.trim();
    const saved = await onSave(body);
    setSaving(false);
    if (saved) {
      setName("");
      setPhone("");
      setAddress("");
      setLimit("0");
    }
  };

  return (
    <Dialog open={open} onClose={onClose} title="Tambah Pelanggan Cepat" size="sm">
      <form className="space-y-3" onSubmit={save} noValidate>
        <Field label="Nama *">
          <TextInput autoFocus value={name} onChange={(e) => setName(e.target.value)} />
        </Field>
        <Field label="Telepon">
          <TextInput type="tel" value={phone} onChange={(e) => setPhone(e.target.value)} />
        </Field>
        <Field label="Alamat">
          <TextInput value={address} onChange={(e) => setAddress(e.target.value)} />
        </Field>
        <Field label="Limit Kredit">
          <TextInput inputMode="decimal" value={limit} onChange={(e) => setLimit(e.target.value)} />
        </Field>
        <Button type="submit" className="w-full" disabled={blank || saving}>
          Simpan & Pilih
        </Button>
      </form>
    </Dialog>
  );
}

export interface PendingDialogProps {
  open: boolean;
  onClose: () => void;
  label: string;
  onLabel: (text: string) => void;
  parked: Parked[];
  onTake: (id: string) => void;
  onDelete: (id: string) => void;
}

export function PendingDialog({ open, onClose, label, onLabel, parked, onTake, onDelete }: PendingDialogProps) {
  return (
    <Dialog open={open} onClose={onClose} title="Pending / Parkir" size="md">
      <div className="space-y-3">
        <Field label="Label pending (opsional)">
          <TextInput value={label} onChange={(e) => onLabel(e.target.value)} />
        </Field>
        {parked.length === 0 ? (
          <p className="py-4 text-center text-sm text-gray-500">Tidak ada pending</p>
        ) : (
          <ul className="divide-y divide-gray-200 dark:divide-gray-700" data-testid="parked-list">
            {parked.map((p) => (
              <li key={p.id} className="flex items-center gap-2 py-2">
                <div className="min-w-0 flex-1">
                  <div className="truncate font-medium">{p.label || "Pending"}</div>
                  <div className="text-xs text-gray-500">{`${p.item_count} item · ${formatMoney(p.subtotal)} · ${p.parked_by_name ?? ""}`}</div>
                </div>
                <Button size="sm" onClick={() => onTake(p.id)}>
                  Ambil
                </Button>
                <Button size="sm" variant="danger" onClick={() => onDelete(p.id)}>
                  Hapus
                </Button>
              </li>
            ))}
          </ul>
        )}
      </div>
    </Dialog>
  );
}

/** A choice the cashier makes: a product's unit, or which product a code held by several names. */
export interface Choice {
  title: string;
  note?: string;
  holders: Holder[];
}

export function ChoiceDialog({ choice, onClose, onPick }: { choice: Choice | null; onClose: () => void; onPick: (holder: Holder) => void }) {
  return (
    <Dialog open={choice !== null} onClose={onClose} title={choice?.title ?? ""} size="sm">
      <CartKeys />
      {choice?.note ? <p className="mb-3 text-sm text-gray-700 dark:text-gray-300">{choice.note}</p> : null}
      <div className="space-y-2">
        {choice
          ? choiceRows(choice.holders).map(({ holder, label, price }) => (
              <button
                key={`${holder.product.id}\n${holder.unit?.id ?? ""}`}
                type="button"
                className="flex w-full justify-between gap-3 rounded-lg border border-gray-200 px-3 py-2 text-left text-sm hover:border-teal-600 dark:border-gray-700"
                onClick={() => onPick(holder)}
              >
                <span>{label}</span>
                <span className="font-semibold whitespace-nowrap">{formatMoney(price)}</span>
              </button>
            ))
          : null}
      </div>
    </Dialog>
  );
}

export const SHORTCUTS: [string, string][] = [
  ["F1", "Daftar shortcut"],
  ["F2", "Fokus pencarian"],
  ["F3", "Parkir transaksi"],
  ["F4", "Ambil pending"],
  ["F5", "Bayar (modal)"],
  ["F6", "Bayar tunai cepat"],
  ["F7", "Bayar kredit"],
  ["F8", "Diskon total"],
  ["Enter", "Konfirmasi bayar (modal)"],
  ["F12", "Kosongkan keranjang"],
  ["+", "Tambah qty"],
  ["-", "Kurangi qty"],
  ["Delete", "Hapus baris"],
  ["↑/↓", "Navigasi keranjang"],
  ["Enter", "Tambah produk dari search"],
];

export function ShortcutDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  return (
    <Dialog open={open} onClose={onClose} title="Shortcut Keyboard" size="sm">
      <CartKeys />
      <table className="w-full text-sm">
        <tbody>
          {SHORTCUTS.map(([key, text], i) => (
            <tr key={i} className="border-b border-gray-100 last:border-0 dark:border-gray-800">
              <td className="py-1.5 pr-3">
                <kbd className="rounded border border-gray-300 bg-gray-50 px-1.5 py-0.5 font-mono text-xs dark:border-gray-600 dark:bg-gray-800">{key}</kbd>
              </td>
              <td className="py-1.5">{text}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </Dialog>
  );
}
