import { useEffect, useState, type RefObject } from "react";
import { Minus, Plus, Trash2 } from "lucide-react";
import { Badge } from "../../components/ui/Badge";
import { Button } from "../../components/ui/Button";
import { TextInput } from "../../components/ui/TextInput";
import { formatMoney } from "../../lib/format";
import { namedUnits, type TaxBreakdown, type Unit } from "../../lib/pricing";
import type { CartLine } from "../../stores/cart";
import { readAmount } from "./payment";
import type { TillProduct } from "./types";

export const lineKey = (line: Pick<CartLine, "product_id" | "unit_id">) => `${line.product_id}-${line.unit_id}`;

export interface CartPanelProps {
  items: CartLine[];
  active: number;
  discount: number;
  figures: TaxBreakdown;
  taxRate: number;
  parkedCount: number;
  parking: boolean;
  selling: boolean;
  /** The cart is being sold or parked, or its sale may be stored: it takes no change. */
  frozen: boolean;
  /** What the till does with the closed cart and the scans waiting behind it; empty when nothing. */
  saleState: string;
  discountRef: RefObject<HTMLInputElement | null>;
  /** The line's product when the grid's list holds it. */
  productOf: (line: CartLine) => TillProduct | undefined;
  typing: Record<string, string>;
  onTyping: (key: string, text: string | undefined) => void;
  onActive: (position: number) => void;
  onQuantity: (position: number, qty: number) => void;
  onQuantityDone: () => void;
  onUnit: (position: number, unit: Unit, product: TillProduct) => void;
  onRemove: (position: number) => void;
  onDiscount: (discount: number) => void;
  onPark: () => void;
  onPending: () => void;
  onPay: () => void;
  onQuickCash: () => void;
}

function DiscountField({
  discount,
  onDiscount,
  inputRef,
  disabled,
}: {
  discount: number;
  onDiscount: (d: number) => void;
  inputRef: RefObject<HTMLInputElement | null>;
  disabled: boolean;
}) {
  // The typed text is kept as typed ("10." stays); the cart holds its number.
  const [text, setText] = useState(discount ? String(discount) : "");
  useEffect(() => {
    setText((t) => ((readAmount(t) ?? 0) === discount ? t : discount ? String(discount) : ""));
  }, [discount]);
  return (
    <TextInput
      ref={inputRef}
      aria-label="Diskon"
      inputMode="decimal"
      className="text-right"
      disabled={disabled}
      value={text}
      onChange={(e) => {
        setText(e.target.value);
        onDiscount(Math.max(0, readAmount(e.target.value) ?? 0));
      }}
    />
  );
}

export function CartPanel(props: CartPanelProps) {
  const { items, active, figures, typing, frozen } = props;

  // The field's own text, not the state it last set: keys typed just before leaving it count.
  const commit = (position: number, line: CartLine, text: string) => {
    if (typing[lineKey(line)] === undefined) return;
    const qty = parseInt(text, 10);
    if (qty >= 1 && qty !== line.qty) props.onQuantity(position, qty);
    props.onTyping(lineKey(line), undefined);
  };

  return (
    <aside className="flex w-[26rem] shrink-0 flex-col border-l border-gray-200 bg-white dark:border-gray-800 dark:bg-gray-900">
      <div className="flex items-center gap-2 border-b border-gray-200 p-3 dark:border-gray-800">
        <h2 className="flex-1 text-lg font-semibold" elementtiming="kasir">
          Keranjang
        </h2>
        <Button size="sm" variant="secondary" disabled={props.parking} onClick={props.onPark}>
          Parkir (F3)
        </Button>
        <Button size="sm" variant="pending" onClick={props.onPending}>
          Ambil Pending (F4){props.parkedCount > 0 ? ` (${props.parkedCount})` : ""}
        </Button>
      </div>
      <div className="min-h-0 flex-1 overflow-auto" data-testid="cart-lines">
        {items.length === 0 ? (
          <p className="p-6 text-center text-sm text-gray-500">Keranjang kosong</p>
        ) : (
          items.map((line, i) => {
            const key = lineKey(line);
            const product = props.productOf(line);
            const units = product ? namedUnits(product) : [];
            return (
              <div
                key={key}
                data-testid="cart-line"
                data-unavailable={line.unavailable ? "" : undefined}
                aria-current={i === active ? "true" : undefined}
                className={`border-b border-gray-100 px-3 py-2 dark:border-gray-800 ${line.unavailable ? "bg-red-50 dark:bg-red-950/40" : i === active ? "bg-teal-50 dark:bg-teal-900/30" : ""}`}
                onClick={() => props.onActive(i)}
              >
                <div className="flex items-start gap-2">
                  <div className="min-w-0 flex-1">
                    <div className={`truncate text-sm font-medium ${line.unavailable ? "text-red-700 line-through dark:text-red-300" : ""}`}>{line.product_name}</div>
                    {line.unavailable === "product" ? <Badge variant="danger">Tidak tersedia — hapus dari keranjang</Badge> : null}
                    {line.unavailable === "unit" ? <Badge variant="danger">{`Satuan ${line.unit_name} tidak tersedia — ganti satuan atau hapus`}</Badge> : null}
                    {line.tier_label ? <Badge variant="success">{line.tier_label}</Badge> : null}
                  </div>
                  <Button variant="ghost" size="sm" title="Hapus" disabled={frozen} onClick={() => props.onRemove(i)}>
                    <Trash2 className="h-4 w-4" />
                  </Button>
                </div>
                <div className="mt-1 flex items-center gap-1">
                  <Button
                    variant="secondary"
                    size="sm"
                    title="Kurangi"
                    disabled={frozen}
                    onClick={() => {
                      props.onTyping(key, undefined);
                      if (line.qty > 1) props.onQuantity(i, line.qty - 1);
                    }}
                  >
                    <Minus className="h-3.5 w-3.5" />
                  </Button>
                  <div className="w-16 shrink-0">
                    <TextInput
                      aria-label="Jumlah"
                      inputMode="numeric"
                      className="text-center"
                      disabled={frozen}
                      value={typing[key] ?? String(line.qty)}
                      onFocus={() => props.onTyping(key, String(line.qty))}
                      onChange={(e) => props.onTyping(key, e.target.value)}
                      onBlur={(e) => commit(i, line, e.currentTarget.value)}
                      onKeyDown={(e) => {
                        if (e.key !== "Enter") return;
                        e.preventDefault();
                        commit(i, line, e.currentTarget.value);
                        props.onQuantityDone();
                      }}
                    />
                  </div>
                  <Button
                    variant="secondary"
                    size="sm"
                    title="Tambah"
                    disabled={frozen}
                    onClick={() => {
                      props.onTyping(key, undefined);
                      props.onQuantity(i, line.qty + 1);
                    }}
                  >
                    <Plus className="h-3.5 w-3.5" />
                  </Button>
                  {product && units.length > 1 ? (
                    <select
                      aria-label="Satuan"
                      className="ml-1 rounded-md border border-gray-300 bg-white px-1 py-1 text-sm dark:border-gray-600 dark:bg-gray-800"
                      disabled={frozen}
                      value={line.unit_id}
                      onChange={(e) => {
                        const unit = units.find((u) => u.id === e.target.value);
                        if (unit) props.onUnit(i, unit, product);
                      }}
                    >
                      {units.map((u) => (
                        <option key={u.id} value={u.id}>
                          {u.unit_name}
                        </option>
                      ))}
                    </select>
                  ) : (
                    <span className="ml-1 text-sm text-gray-600 dark:text-gray-400">{line.unit_name}</span>
                  )}
                  <span className="ml-auto text-sm font-semibold" data-testid="line-subtotal">
                    {formatMoney(line.subtotal)}
                  </span>
                </div>
              </div>
            );
          })
        )}
      </div>
      <div className="space-y-1.5 border-t border-gray-200 p-3 text-sm dark:border-gray-800">
        <div className="flex justify-between">
          <span>Subtotal</span>
          <span data-testid="cart-subtotal">{formatMoney(figures.subtotal)}</span>
        </div>
        <div className="flex items-center justify-between">
          <span>Diskon</span>
          <div className="w-36">
            <DiscountField discount={props.discount} onDiscount={props.onDiscount} inputRef={props.discountRef} disabled={frozen} />
          </div>
        </div>
        {figures.taxAmount > 0 ? (
          <div className="flex justify-between" data-testid="cart-tax">
            <span>{`PPN (${props.taxRate}%)`}</span>
            <span>{formatMoney(figures.taxAmount)}</span>
          </div>
        ) : null}
        <div className="flex justify-between text-lg font-bold">
          <span>Total</span>
          <span data-testid="cart-total">{formatMoney(figures.total)}</span>
        </div>
        {props.saleState ? (
          <p className="rounded-md bg-amber-50 px-2 py-1.5 text-sm text-amber-900 dark:bg-amber-950 dark:text-amber-100" data-testid="sale-state" aria-live="polite">
            {props.saleState}
          </p>
        ) : null}
        <div className="grid grid-cols-2 gap-2 pt-1">
          <Button size="lg" onClick={props.onPay}>
            Bayar (F5)
          </Button>
          <Button size="lg" variant="secondary" disabled={props.selling} onClick={props.onQuickCash}>
            Tunai Cepat (F6)
          </Button>
        </div>
      </div>
    </aside>
  );
}
