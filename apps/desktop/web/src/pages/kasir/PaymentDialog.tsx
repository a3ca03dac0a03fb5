import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { api } from "../../api";
import { Button } from "../../components/ui/Button";
import { Dialog } from "../../components/ui/Dialog";
import { TextInput } from "../../components/ui/TextInput";
import { formatMoney } from "../../lib/format";
import { holdersName, type Holder } from "./codes";
import { OWN_ENTER_MARKER, TAKES_SCANS_MARKER } from "./keys";
import { amountBox, bigChange, isCreditMethod, type PaymentMethod } from "./payment";
import { AMOUNT_FIELD_MARKER, type Asked } from "./typed";
import type { Customer } from "./types";

export interface PaymentDialogProps {
  open: boolean;
  onClose: () => void;
  total: number;
  methods: PaymentMethod[];
  method: PaymentMethod;
  onChooseMethod: (method: PaymentMethod) => void;
  amountText: string;
  /** The cashier typed the amount; else it follows the total. */
  amountTyped: boolean;
  onAmountText: (text: string) => void;
  /**
   * The typed text is a product's code and an amount paying the sale: the cashier says which; or
   * an amount short of the sale that is a product's code too.
   */
  asked: Asked<Holder[]> | null;
  onPayAsked: () => void;
  onAddAsked: () => void;
  /** Escape while the question is open: it closes alone (true). */
  onEscape: () => boolean;
  customerId?: string;
  customerName?: string;
  onChooseCustomer: (customer?: Customer) => void;
  customerSearch: string;
  onCustomerSearch: (text: string) => void;
  canAddCustomer: boolean;
  onAddCustomer: () => void;
  selling: boolean;
  /** The big change that the first Enter showed; the next Enter on the same amount confirms it. */
  armedChange: string | null;
  onConfirm: () => void;
  /** Enter on a method's button: pay with that method at once. */
  onConfirmWith: (method: PaymentMethod) => void;
}

export function PaymentDialog(props: PaymentDialogProps) {
  const { open, total, method, methods, amountText, amountTyped, customerId, customerSearch } = props;
  const credit = isCreditMethod(method);
  const searchRef = useRef<HTMLInputElement>(null);
  const amountRef = useRef<HTMLInputElement>(null);
  const customers = useQuery({
    queryKey: ["customers", "kasir", customerSearch],
    queryFn: () => api.getCustomers<Customer[]>(customerSearch),
    enabled: open && credit,
  });
  const list = Array.isArray(customers.data) ? customers.data : [];
  // The customer Enter in the search field chooses: the first match of a typed search, or the row
  // the arrow keys moved to. The whole list of an empty search has none until an arrow is pressed.
  // The arrows' choice is kept by customer for the search it was made in, so a reply that lands
  // just before or after a key press neither undoes it nor moves it to another row.
  const [moved, setMoved] = useState<{ search: string; id: string } | null>(null);
  const movedAt = moved && moved.search === customerSearch ? list.findIndex((c) => c.id === moved.id) : -1;
  const at = movedAt >= 0 ? movedAt : customerSearch.trim() !== "" ? 0 : -1;
  const highlighted = at >= 0 ? list[Math.min(at, list.length - 1)] : undefined;
  const chosenName = customerId ? props.customerName || list.find((c) => c.id === customerId)?.name || "" : "";

  // On opening, and when the method or the customer changes: the field the cashier needs next.
  useEffect(() => {
    if (!open) return;
    if (credit && !customerId) searchRef.current?.focus();
    else {
      amountRef.current?.focus();
      amountRef.current?.select();
    }
  }, [open, method.id, credit, customerId]);

  // An amount that follows the total is selected whenever it moves: the next key replaces it.
  useLayoutEffect(() => {
    const field = amountRef.current;
    if (open && !amountTyped && field && document.activeElement === field) field.select();
  }, [open, amountText, amountTyped]);

  const box = amountBox(method, amountText, total);
  const big = bigChange(method, amountText, total);
  const asking = big !== null && big.key === props.armedChange;

  return (
    <Dialog open={open} onClose={props.onClose} title="Pembayaran" size="md" onEscape={props.onEscape}>
      {/* A scanner's burst in here is a scan: the product joins the cart, the total follows. */}
      <span hidden {...{ [TAKES_SCANS_MARKER]: "" }} />
      {/* A click beside the fields and buttons leaves the focus where it was (a question stays answerable by its keys). */}
      <div className="space-y-4" onMouseDown={(e) => !(e.target as Element).closest("button, input, select, textarea, a") && e.preventDefault()}>
        <div className="rounded-lg bg-gray-100 p-3 text-center dark:bg-gray-800">
          <div className="text-sm text-gray-600 dark:text-gray-400">Total</div>
          <div className="text-2xl font-bold" data-testid="payment-total">
            {formatMoney(total)}
          </div>
        </div>
        {methods.length ? (
          <div className="flex flex-wrap gap-2">
            {methods.map((m) => (
              <Button
                key={m.id}
                variant={m.id === method.id ? "primary" : "secondary"}
                size="sm"
                aria-pressed={m.id === method.id}
                onClick={() => props.onChooseMethod(m)}
                onKeyDown={(e) => {
                  if (e.key !== "Enter" || e.repeat) return;
                  e.preventDefault();
                  props.onConfirmWith(m);
                }}
              >
                {m.name}
              </Button>
            ))}
          </div>
        ) : null}
        {credit ? (
          <div className="space-y-2">
            <div className="text-sm font-medium">Pelanggan *</div>
            {customerId ? (
              <div className="flex items-center justify-between rounded-lg border border-gray-200 p-2 dark:border-gray-700">
                <span data-testid="chosen-customer">{chosenName}</span>
                <Button variant="ghost" size="sm" onClick={() => props.onChooseCustomer(undefined)}>
                  Ganti
                </Button>
              </div>
            ) : (
              <>
                <TextInput
                  ref={searchRef}
                  placeholder="Cari nama / telepon pelanggan..."
                  value={customerSearch}
                  {...{ [OWN_ENTER_MARKER]: "" }}
                  onChange={(e) => props.onCustomerSearch(e.target.value)}
                  onKeyDown={(e) => {
                    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
                      e.preventDefault();
                      const step = e.key === "ArrowDown" ? 1 : -1;
                      const next = list[Math.max(0, Math.min(list.length - 1, at + step))];
                      if (next) setMoved({ search: customerSearch, id: next.id });
                    } else if (e.key === "Enter" && !e.repeat) {
                      e.preventDefault();
                      // Nobody to choose: the confirmation says a customer is needed.
                      if (highlighted) props.onChooseCustomer(highlighted);
                      else props.onConfirm();
                    }
                  }}
                />
                <div className="max-h-40 overflow-auto rounded-lg border border-gray-200 dark:border-gray-700">
                  {list.length ? (
                    list.map((c) => (
                      <button
                        key={c.id}
                        type="button"
                        aria-current={c === highlighted ? "true" : undefined}
                        className={`block w-full px-3 py-1.5 text-left text-sm hover:bg-gray-100 dark:hover:bg-gray-800 ${c === highlighted ? "bg-teal-50 dark:bg-teal-950" : ""}`}
                        onClick={() => props.onChooseCustomer(c)}
                      >
                        {c.name}
                        {c.phone ? <span className="ml-2 text-gray-500">{c.phone}</span> : null}
                      </button>
                    ))
                  ) : (
                    <p className="px-3 py-2 text-sm text-gray-500">{customerSearch ? "Pelanggan tidak ditemukan" : "Belum ada pelanggan — tambah baru di bawah"}</p>
                  )}
                </div>
                {props.canAddCustomer ? (
                  <Button variant="secondary" size="sm" onClick={props.onAddCustomer}>
                    Tambah Pelanggan Baru
                  </Button>
                ) : (
                  <p className="text-xs text-gray-500">Tidak punya izin menambah pelanggan — hubungi admin</p>
                )}
              </>
            )}
          </div>
        ) : null}
        <label className="block text-sm font-medium">
          {credit ? "Uang Muka (opsional)" : "Jumlah Bayar"}
          <TextInput
            ref={amountRef}
            className="mt-1 text-lg"
            inputMode="decimal"
            value={amountText}
            {...{ [AMOUNT_FIELD_MARKER]: "" }}
            onChange={(e) => props.onAmountText(e.target.value)}
          />
        </label>
        {props.asked?.typed.kind === "ask" ? <AskBox asked={props.asked} onPay={props.onPayAsked} onAdd={props.onAddAsked} /> : null}
        {box && !asking && props.asked?.typed.kind !== "ask" ? (
          <div className={`flex justify-between rounded-lg p-3 ${box.label === "Kurang Bayar" ? "bg-red-50 text-red-800" : "bg-teal-50 text-teal-900"}`} data-testid="amount-box">
            <span>{box.label}</span>
            <span className="font-semibold">{formatMoney(box.value)}</span>
          </div>
        ) : null}
        {props.asked?.typed.kind === "alsoCode" ? <AlsoCodeNote asked={props.asked} onAdd={props.onAddAsked} /> : null}
        {asking ? (
          <div role="alert" className="rounded-lg border-2 border-amber-500 bg-amber-50 p-3 text-center text-amber-900" data-testid="big-change">
            <div className="text-sm font-medium">Uang Kembali</div>
            <div className="text-4xl font-bold">{formatMoney(big.change)}</div>
            <div className="mt-1 text-sm">Periksa jumlah bayar — tekan Enter sekali lagi untuk menyimpan</div>
          </div>
        ) : null}
        <Button className="w-full" size="lg" disabled={props.selling} onClick={props.onConfirm}>
          Konfirmasi Bayar (Enter)
        </Button>
      </div>
    </Dialog>
  );
}

const addText = (holders: Holder[]) => (holders.length > 1 ? "Pilih produk (+)" : `Tambah ${holdersName(holders)} (+)`);

/** Both readings of a typed text: nothing is added or paid until one is chosen. */
function AskBox({ asked, onPay, onAdd }: { asked: Asked<Holder[]>; onPay: () => void; onAdd: () => void }) {
  const { code, product } = asked.typed;
  const amount = asked.typed.kind === "ask" ? asked.typed.amount : 0;
  return (
    <div role="alert" className="rounded-lg border-2 border-amber-500 bg-amber-50 p-3 text-amber-950 dark:bg-amber-950 dark:text-amber-100" data-testid="typed-ask">
      <p className="text-sm font-medium">
        {code} adalah kode produk {holdersName(product)}. Uang yang dibayar, atau produk untuk keranjang?
      </p>
      <div className="mt-2 flex flex-wrap gap-2">
        <Button size="sm" onClick={onPay}>
          Bayar {formatMoney(amount)} (Enter)
        </Button>
        <Button size="sm" variant="secondary" onClick={onAdd}>
          {addText(product)}
        </Button>
      </div>
    </div>
  );
}

/** Beside the shortfall: the amount typed is a product's code too. */
function AlsoCodeNote({ asked, onAdd }: { asked: Asked<Holder[]>; onAdd: () => void }) {
  const { code, product } = asked.typed;
  return (
    <div role="alert" className="flex items-center justify-between gap-3 rounded-lg border border-amber-500 bg-amber-50 p-3 text-sm text-amber-950 dark:bg-amber-950 dark:text-amber-100" data-testid="typed-also-code">
      <span>
        {code} juga kode produk {holdersName(product)}.
      </span>
      <Button size="sm" variant="secondary" onClick={onAdd}>
        {addText(product)}
      </Button>
    </div>
  );
}
