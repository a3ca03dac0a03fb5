// The rules of the return dialog, the same for sale and purchase returns: which lines can be
// returned, the total, the checks and the body.

/** A line of the invoice as the dialog shows it, whatever the kind. */
export interface ReturnableLine {
  itemId: string;
  product_name: string;
  unit_name: string;
  /** Sold or bought. */
  qty_done: number;
  qty_returned: number;
  qty_returnable: number;
  subtotal: number;
}

/** Quantities per invoice line id. */
export type Quantities = Record<string, number>;

/** A quantity above what is left by no more than this still passes, as on the server. */
export const TOLERANCE = 0.0001;

export const openLines = (lines: readonly ReturnableLine[]) => lines.filter((l) => l.qty_returnable > 0);

/** For a return being changed: what it holds itself can be returned again. */
export function raisedByOwn(lines: readonly ReturnableLine[], own: Quantities): ReturnableLine[] {
  return openLines(lines.map((l) => ({ ...l, qty_returnable: l.qty_returnable + (own[l.itemId] ?? 0) })));
}

/** A typed return quantity: fractions stay, anything not a number or below 0 is 0. */
export function readReturnQty(text: string): number {
  const n = Number(text);
  return text.trim() !== "" && Number.isFinite(n) && n > 0 ? n : 0;
}

export function returnTotal(lines: readonly ReturnableLine[], qty: Quantities): number {
  let total = 0;
  for (const l of lines) {
    const q = qty[l.itemId] ?? 0;
    if (q > 0 && l.qty_done > 0) total += (l.subtotal / l.qty_done) * q;
  }
  return total;
}

/** The first failed check, or null. */
export function checkReturn(lines: readonly ReturnableLine[], qty: Quantities): string | null {
  if (!lines.some((l) => (qty[l.itemId] ?? 0) > 0)) return "Isi qty retur minimal satu item";
  const over = lines.find((l) => (qty[l.itemId] ?? 0) > l.qty_returnable + TOLERANCE);
  return over ? `Qty retur ${over.product_name} melebihi sisa` : null;
}

/** The lines with a quantity, in table order, under the kind's line key. */
export function returnItems(lines: readonly ReturnableLine[], qty: Quantities, itemKey: string) {
  return lines.filter((l) => (qty[l.itemId] ?? 0) > 0).map((l) => ({ [itemKey]: l.itemId, qty: qty[l.itemId] }));
}

/** The document's money as its detail gives it: a credit document's paid amount is its debt's. */
export interface DocMoney {
  payment_method: string | null;
  total: number;
  paid_amount: number;
}

/** What the other returns of the document took back: each line's share of what it returned. */
export function returnedElsewhere(lines: readonly ReturnableLine[], own: Quantities = {}): number {
  let total = 0;
  for (const l of lines) {
    const q = l.qty_returned - (own[l.itemId] ?? 0);
    if (q > 0 && l.qty_done > 0) total += (l.subtotal / l.qty_done) * q;
  }
  return total;
}

/**
 * The cash a return of a credit document hands back, as the server settles it: what is still
 * owed falls to the document's total less every return; what was paid past that comes back.
 * `ownRefund`: what the return being changed refunded before (it is paid again first).
 */
export function cashRefundOf(doc: DocMoney, elsewhere: number, total: number, ownRefund = 0): number {
  if (doc.payment_method !== "kredit") return 0;
  const owed = Math.max(doc.total - elsewhere - total, 0);
  const held = doc.paid_amount + ownRefund;
  return held > owed + TOLERANCE ? held - owed : 0;
}
