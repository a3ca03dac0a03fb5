// What a sale sends as its payment, and the checks before it is sent. No React here.
import { saleLinesBelowCost, type BelowCostWarning, type Product } from "../../lib/pricing";
import type { CartLine } from "../../stores/cart";

export interface PaymentMethod {
  id: string;
  name: string;
  is_credit?: boolean;
}

export const isCreditMethod = (m: Pick<PaymentMethod, "id" | "is_credit"> | null | undefined) =>
  !!m && (m.is_credit === true || m.id === "kredit");

/** A plain decimal number ("50000", "1500.5", "-2"); anything else is not a number. */
export function readAmount(text: string): number | null {
  const t = text.trim();
  return /^-?(\d+\.?\d*|\.\d+)$/.test(t) ? Number(t) : null;
}

/** What a sale pays: the method and the amount sent. */
export type Paid = { payment_method: string; paid_amount: number };
export type Payment = Paid | { refused: string };

export const SHORT_TEXT = "Jumlah bayar kurang dari total";
export const EXCESS_DOWN_PAYMENT_TEXT = "Uang muka melebihi total";
export const BAD_DOWN_PAYMENT_TEXT = "Uang muka tidak valid";
export const NO_CUSTOMER_TEXT = "Pilih pelanggan untuk pembayaran kredit";

// Totals are sums of real numbers; a rounding speck is no shortfall.
const EPSILON = 1e-6;

/** Quick cash: exactly the total. */
export const quickCash = (total: number): Paid => ({ payment_method: "tunai", paid_amount: total });

/**
 * The payment of the dialog. The server stores any non-credit payment as paid and any credit
 * down payment as paid up to its amount, so a short payment or an excess down payment is
 * refused here rather than stored under a success notice.
 */
export function dialogPayment(method: PaymentMethod, amountText: string, total: number, hasCustomer: boolean): Payment {
  const amount = readAmount(amountText);
  if (isCreditMethod(method)) {
    if (!hasCustomer) return { refused: NO_CUSTOMER_TEXT };
    const down = amount ?? 0;
    if (down < 0) return { refused: BAD_DOWN_PAYMENT_TEXT };
    if (down > total + EPSILON) return { refused: EXCESS_DOWN_PAYMENT_TEXT };
    return { payment_method: method.id, paid_amount: down };
  }
  const paid = amount !== null && amount > 0 ? amount : total;
  if (paid < total - EPSILON) return { refused: SHORT_TEXT };
  return { payment_method: method.id, paid_amount: paid };
}

/**
 * The payment dialog's amount: it follows the total (its text selected, so the next key replaces
 * it) until the cashier types one, which then stays as typed.
 */
export type Amount = { typed: false } | { typed: true; text: string };
export const FOLLOWS_TOTAL: Amount = { typed: false };
export const amountText = (amount: Amount, total: number) => (amount.typed ? amount.text : String(total));

/** The amount once a method is chosen: 0 for credit, the total for an empty or zero amount. */
export function amountAfterChoosing(credit: boolean, amount: Amount): Amount {
  if (credit) return { typed: true, text: "0" };
  return !amount.typed || amount.text.trim() === "" || amount.text === "0" ? FOLLOWS_TOTAL : amount;
}

/** The amount box of the dialog: change or shortfall for cash, the debt left for credit. */
export function amountBox(method: PaymentMethod, amountText: string, total: number): { label: string; value: number } | null {
  const amount = readAmount(amountText);
  if (amount === null) return null;
  if (isCreditMethod(method)) return amount > 0 ? { label: "Sisa Piutang", value: Math.max(0, total - amount) } : null;
  if (method.id !== "tunai") return null;
  return amount - total >= 0 ? { label: "Uang Kembali", value: amount - total } : { label: "Kurang Bayar", value: total - amount };
}

// The largest note: a change above it that is also above the total asks for a second Enter.
export const BIG_CHANGE = 100_000;

/**
 * The change of a paid amount that is more than the total itself and more than the largest note
 * (most likely a barcode or a slip of the hand): confirmed only by a second Enter. `key` tells one
 * such amount from another, so a change of amount, method or total asks again. Null otherwise.
 */
export function bigChange(method: PaymentMethod, amountText: string, total: number): { key: string; change: number } | null {
  if (isCreditMethod(method)) return null;
  const amount = readAmount(amountText);
  if (amount === null) return null;
  const change = amount - total;
  return change > total && change > BIG_CHANGE ? { key: `${method.id}\n${amount}\n${total}`, change } : null;
}

/**
 * The payment the dialog as it is now gives the sealed cart at its total (an amount that follows
 * the total pays the sealed cart's; `method`: a method's button pressed, with the amount choosing
 * it gives). A change above the total and above the largest note needs a second Enter: `arm` the
 * first time, the payment once `armed` is that change's key. Null when the dialog is closed.
 */
export function salePayment(
  dialog: { open: boolean; method: PaymentMethod; amount: Amount },
  method: PaymentMethod | undefined,
  total: number,
  hasCustomer: boolean,
  armed: string | null,
): Payment | { arm: string } | null {
  if (!dialog.open) return null;
  const m = method ?? dialog.method;
  const text = amountText(method ? amountAfterChoosing(isCreditMethod(m), dialog.amount) : dialog.amount, total);
  const payment = dialogPayment(m, text, total, hasCustomer);
  if ("refused" in payment) return payment;
  const big = bigChange(m, text, total);
  return big && armed !== big.key ? { arm: big.key } : payment;
}

/**
 * The below-cost warnings of the cart, from the buy prices the lines were priced with; goods
 * lines restored from a parked cart and not read again yet have their products fetched.
 */
export async function cartBelowCost(lines: CartLine[], fetchProducts: (lines: CartLine[]) => Promise<Map<string, Product | null>>): Promise<BelowCostWarning[]> {
  const byId = new Map<string, Product>();
  for (const l of lines) if (l.source) byId.set(l.product_id, { id: l.product_id, name: l.product_name, product_type: l.product_type, ...l.source });
  const unread = lines.filter((l) => l.product_type === "barang" && !byId.has(l.product_id));
  if (unread.length) for (const [id, p] of await fetchProducts(unread)) if (p) byId.set(id, p);
  return saleLinesBelowCost(lines, byId);
}
