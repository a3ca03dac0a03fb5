// Pieces the sales, purchase, return and debt screens share: row buttons, the paged
// footer, the notice corner and the receipt options of the logged-in user.
import { useEffect, useState, type ReactNode } from "react";
import type { LucideIcon } from "lucide-react";
import { ListTable, SELECT_CLASS } from "../../components/ListParts";
import { ErrorLine, errorText, NoticeLine, type Notice } from "../../components/useNotice";
import { Pager, PAGE_LIMIT, pageCount } from "../../components/Pager";
import { Button } from "../../components/ui/Button";
import { TextInput, type TextInputProps } from "../../components/ui/TextInput";
import { formatMoney, formatQty } from "../../lib/format";
import { receiptOptionsFromSettings, type ReceiptOptions } from "../../lib/receipt";
import { useSession } from "../../stores/session";

/** A row action: an icon with its name as title and accessible name. */
export function RowButton({ label, icon: Icon, onClick, disabled, danger }: { label: string; icon: LucideIcon; onClick: () => void; disabled?: boolean; danger?: boolean }) {
  return (
    <Button variant="ghost" size="sm" title={label} aria-label={label} onClick={onClick} disabled={disabled} className={danger ? "text-red-600 dark:text-red-400" : ""}>
      <Icon className="h-4 w-4" />
    </Button>
  );
}

export function PagedFooter({ page, total, noun, onPage }: { page: number; total: number; noun: string; onPage: (page: number) => void }) {
  const first = (page - 1) * PAGE_LIMIT + 1;
  const last = Math.min(page * PAGE_LIMIT, total);
  const summary = total > 0 ? `Menampilkan ${first}–${last} dari ${total} ${noun}` : "";
  return <Pager page={page} pages={pageCount(total)} onPage={onPage} summary={summary} />;
}

/** The screen's notice, at the bottom right. */
export function NoticeCorner({ notice }: { notice: Notice | null }) {
  if (!notice) return null;
  return (
    <div className="fixed bottom-4 right-4 z-[60] max-w-sm shadow-lg">
      <NoticeLine notice={notice} />
    </div>
  );
}

export function Heading({ children }: { children: ReactNode }) {
  return <h1 className="text-2xl font-semibold text-gray-900 dark:text-gray-100">{children}</h1>;
}

/** Receipt options of the store settings; the cashier is the logged-in user unless given. */
export function receiptOptions(cashierName?: string | null): ReceiptOptions {
  const { settings, user } = useSession.getState();
  return receiptOptionsFromSettings(settings, cashierName || user?.name);
}

/** Receipts print after a save unless the store switched that off. */
export const autoPrint = () => useSession.getState().settings?.receipt_auto_print !== false;

export { newKey } from "../../lib/uuid";

export const TD = "px-3 py-2";
export const ROW = "border-t border-gray-100 dark:border-gray-800";

export interface NumberTextProps extends Omit<TextInputProps, "value" | "onChange" | "type"> {
  value: number;
  /** The number a typed text stands for; null when it is to be ignored. */
  read: (text: string) => number | null;
  onValue: (value: number) => void;
}

/** A number field that keeps what is typed while its owner holds the number it reads as. */
export function NumberText({ value, read, onValue, onBlur, ...rest }: NumberTextProps) {
  const [text, setText] = useState(String(value));
  useEffect(() => {
    if (read(text) !== value) setText(String(value));
  }, [value]);
  return (
    <TextInput
      {...rest}
      type="number"
      value={text}
      onChange={(e) => {
        setText(e.target.value);
        const n = read(e.target.value);
        if (n !== null) onValue(n);
      }}
      onBlur={(e) => {
        setText(String(value));
        onBlur?.(e);
      }}
    />
  );
}

export interface DialogFooterProps {
  /** The dialog's error line, above the buttons. */
  error?: string;
  busy: boolean;
  label: string;
  onCancel: () => void;
  onSave: () => void;
  disabled?: boolean;
}

export function DialogFooter({ error, busy, label, onCancel, onSave, disabled = false }: DialogFooterProps) {
  return (
    <>
      <ErrorLine text={error} />
      <div className="flex justify-end gap-2">
        <Button variant="secondary" onClick={onCancel}>
          Batal
        </Button>
        <Button onClick={onSave} disabled={busy || disabled}>
          {busy ? "Menyimpan..." : label}
        </Button>
      </div>
    </>
  );
}

/** Label and value pairs of a document's head; a pair without a value is left out. */
export function Facts({ rows }: { rows: [string, ReactNode][] }) {
  return (
    <dl className="grid grid-cols-[auto_1fr] gap-x-4 gap-y-1">
      {rows
        .filter(([, value]) => value !== null && value !== undefined && value !== false)
        .map(([label, value]) => (
          <div key={label} className="contents">
            <dt className="text-gray-500">{label}</dt>
            <dd>{value}</dd>
          </div>
        ))}
    </dl>
  );
}

export interface DocumentLine {
  id: string;
  product_name: string;
  unit_name: string;
  qty: number;
  price: number;
  subtotal: number;
}

/** The lines of a stored sale or return: product with its unit, quantity, price, subtotal. */
export function DocumentLines({ items, empty = null }: { items: DocumentLine[]; empty?: string | null }) {
  return (
    <ListTable headers={["Produk", "Qty", "Harga", "Subtotal"]} loading={false} empty={items.length ? null : empty}>
      {items.map((i) => (
        <tr key={i.id} className={ROW}>
          <td className={TD}>
            {i.product_name} ({i.unit_name})
          </td>
          <td className={TD}>{formatQty(i.qty)}</td>
          <td className={TD}>{formatMoney(i.price)}</td>
          <td className={TD}>{formatMoney(i.subtotal)}</td>
        </tr>
      ))}
    </ListTable>
  );
}

export interface Party {
  id: string;
  name: string;
  phone?: string | null;
}

/** A customer or supplier list with its empty entry; a phone shows after the name. */
export function PartySelect({ value, onChange, empty, parties, invalid = false }: { value: string; onChange: (id: string) => void; empty: string; parties: readonly Party[]; invalid?: boolean }) {
  return (
    <select className={`${SELECT_CLASS} ${invalid ? "border-red-500!" : ""}`} aria-invalid={invalid} value={value} onChange={(e) => onChange(e.target.value)}>
      <option value="">{empty}</option>
      {parties.map((p) => (
        <option key={p.id} value={p.id}>
          {p.name}
          {p.phone ? ` (${p.phone})` : ""}
        </option>
      ))}
    </select>
  );
}

/** The products an edit dialog's search found, below its field; choosing one adds it. */
export function MatchList<T extends { id: string; name: string }>({ matches, empty, onChoose, className = "" }: { matches: readonly T[]; empty: string; onChoose: (match: T) => void; className?: string }) {
  return (
    <ul className={`absolute z-20 mt-1 max-h-64 w-full overflow-auto rounded-lg border border-gray-200 bg-white shadow-lg dark:border-gray-700 dark:bg-gray-900 ${className}`}>
      {matches.length ? (
        matches.map((p) => (
          <li key={p.id}>
            <button type="button" className="w-full px-3 py-2 text-left hover:bg-gray-100 dark:hover:bg-gray-800" onClick={() => onChoose(p)}>
              {p.name}
            </button>
          </li>
        ))
      ) : (
        <li className="px-3 py-2 text-gray-500">{empty}</li>
      )}
    </ul>
  );
}

/**
 * Loads what an edit dialog starts from, once, telling the owner while it runs; the loaded
 * value goes to `use`, a failure becomes the returned text.
 */
export function useEditLoad<T>(load: () => Promise<T>, use: (value: T) => void, onLoading: (loading: boolean) => void): string {
  const [error, setError] = useState("");
  useEffect(() => {
    let live = true;
    onLoading(true);
    load()
      .then((value) => live && use(value))
      .catch((e) => live && setError(errorText(e, "Gagal memuat faktur")))
      .finally(() => live && onLoading(false));
    return () => {
      live = false;
      onLoading(false);
    };
  }, []);
  return error;
}

/** "Memuat rincian faktur..." until the document is there, or the failure's text. */
export function EditLoadState({ loaded, error }: { loaded: boolean; error: string }) {
  if (error) return <ErrorLine text={error} />;
  return loaded ? null : <p className="text-sm text-gray-500">Memuat rincian faktur...</p>;
}
