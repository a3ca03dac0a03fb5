// The rules of the return dialog, the same for sale and purchase returns: which lines can be
// returned, the total, the checks and the body.
import { roundHalfAway } from "../../lib/pricing";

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

/** The document's money as its detail gives it: a credit document's paid amount is its debt's (what is kept). */
export interface DocMoney {
  payment_method: string | null;
  /** Its line subtotals added up. */
  subtotal: number;
  total: number;
  paid_amount: number;
}

/** Whether every line of the document is back once the return holds `qty` (and no longer its own `own`). */
export function bringsAllBack(lines: readonly ReturnableLine[], qty: Quantities, own: Quantities = {}): boolean {
  return lines.every((l) => l.qty_done - (l.qty_returned - (own[l.itemId] ?? 0)) - (qty[l.itemId] ?? 0) <= TOLERANCE);
}

/**
 * The part of the invoice's line subtotals that all its returns take back once this one holds
 * `qty` (and no longer its own `own`): each line's share of its subtotal, never past the line.
 */
export function returnedShare(lines: readonly ReturnableLine[], qty: Quantities, own: Quantities = {}): number {
  let share = 0;
  for (const l of lines) {
    const back = l.qty_returned - (own[l.itemId] ?? 0) + (qty[l.itemId] ?? 0);
    if (l.qty_done > 0 && back > 0) share += (l.subtotal / l.qty_done) * Math.min(back, l.qty_done);
  }
  return share;
}

/** The decimals a document's figure carries, 0 (whole rupiah) to 6, as the server counts them. */
export function moneyPlaces(figure: number): number {
  let scaled = figure;
  for (let places = 0; places < 6; places++, scaled *= 10) {
    if (Math.abs(scaled - roundHalfAway(scaled)) < 1e-6) return places;
  }
  return 6;
}

function roundTo(value: number, places: number): number {
  let scale = 1;
  for (let i = 0; i < places; i++) scale *= 10;
  return roundHalfAway(value * scale) / scale;
}

/**
 * What a return gives back, as the server values it: the invoice's returns together take their
 * lines' share (`returned`, with this return, from `returnedShare`) of what the document
 * charged, its discount off and tax on, rounded to the rupiah (to the decimals the document's
 * total carries); this return is that less what the other returns (`others`) took. The return
 * that brings the last of the document back (`whole`) takes exactly what is left.
 */
export function returnValue(doc: DocMoney, returned: number, others: number, whole: boolean): number {
  const places = moneyPlaces(doc.total);
  const left = Math.max(roundTo(doc.total - others, places), 0);
  if (whole) return left;
  const all = doc.subtotal > 0 ? roundTo((doc.total * returned) / doc.subtotal, places) : 0;
  return Math.min(Math.max(roundTo(all - others, places), 0), left);
}

/**
 * The cash a return hands back now, as the server records it. A credit document's: what is still
 * owed falls to the total less every return (`others` and this one's `value`); what is kept past
 * that comes back (a refund recorded before stays as it is and is not counted again). A document
 * paid at once: the whole value when the return refunds "tunai" (`refundMethod`; a purchase's
 * return names none, and its money comes back the way the purchase was paid), else nothing.
 */
export function cashRefundOf(doc: DocMoney, others: number, value: number, refundMethod?: string): number {
  if (doc.payment_method !== "kredit") return (refundMethod ?? doc.payment_method) === "tunai" ? value : 0;
  const owed = Math.max(doc.total - others - value, 0);
  return doc.paid_amount > owed + 1e-6 ? doc.paid_amount - owed : 0;
}
