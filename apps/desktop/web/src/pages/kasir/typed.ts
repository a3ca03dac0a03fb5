// What the text typed into the payment dialog's amount is, once Enter (or a scanner's Tab) ends
// it. Key speed plays no part: a person types cash at any speed, a scanner types codes at any
// speed, so the text and the products it names decide, and where both readings hold the cashier
// does. No React, no requests here.
import { dialogPayment, type PaymentMethod } from "./payment";

/** Marks the payment's amount field, for the key layer. */
export const AMOUNT_FIELD_MARKER = "data-till-amount";

/** The most the server takes as an amount of money (Rp 100.000.000.000): a longer figure pays nothing. */
export const MAX_MONEY = 1e11;

/** The largest note: nobody hands over more than one of it above the total. */
export const LARGEST_NOTE = 100_000;
/** The smallest coin in use: cash is a whole number of it, or the total itself. */
export const SMALLEST_COIN = 100;

export interface TypedInput<P> {
  /** The amount field's text at the key. */
  text: string;
  /**
   * The fast stretch at the end of the text that came after slower keys (a code a scanner typed
   * after the cashier's own keys), when there is one.
   */
  tail?: string;
  /** The product whose barcode or code the whole text is, and the tail's. */
  product?: P | null;
  tailProduct?: P | null;
  total: number;
  method: PaymentMethod;
}

/** What the field keeps when a code is taken out of it: the amount as it was before the code, or this text. */
export type Kept = { before: true } | { text: string };

export type Typed<P> =
  /** The amount paid: the payment's own checks follow. */
  | { kind: "amount" }
  /** A product's code that could not be the cash paid: it joins the cart. */
  | { kind: "scan"; product: P; code: string; kept: Kept }
  /** A product's code that is also an amount paying the sale: the cashier says which. */
  | { kind: "ask"; product: P; code: string; amount: number; kept: Kept }
  /** A product's code that could be cash but is short of the sale: the amount, said to be the product's code too. */
  | { kind: "alsoCode"; product: P; code: string; kept: Kept }
  /** No product's code and no amount either (letters, a figure no payment is): a code not found. */
  | { kind: "unknown"; code: string; kept: Kept };

/**
 * The question asked about a typed text that is a product's code and an amount paying the sale,
 * or the note beside an amount short of the sale that is also a product's code.
 */
export type Asked<P> = { text: string; typed: Extract<Typed<P>, { kind: "ask" | "alsoCode" }> };

/**
 * Whether the text is written as cash is: a plain figure without a leading zero, at most
 * MAX_MONEY. A 12- or 13-digit barcode, a code with letters or a leading zero is not.
 */
export function cashText(text: string): boolean {
  const t = text.trim();
  return /^(0|[1-9]\d*)(\.\d+)?$/.test(t) && Number(t) <= MAX_MONEY;
}

/**
 * Whether a customer could hand the figure over for this sale: the total itself, or a whole
 * number of the smallest coin at most one largest note above the total. Rp 250.001 or
 * Rp 89.912.345 for a Rp 15.500 sale is nobody's cash.
 */
export function couldBeCash(text: string, total: number): boolean {
  if (!cashText(text)) return false;
  const amount = Number(text.trim());
  if (Math.abs(amount - total) < 1e-6) return true;
  return Number.isInteger(amount / SMALLEST_COIN) && amount <= total + LARGEST_NOTE;
}

/** The text as cash that the payment would take for this sale (a down payment on credit). */
export function paysSale(text: string, total: number, method: PaymentMethod): boolean {
  return cashText(text) && !("refused" in dialogPayment(method, text, total, true));
}

/**
 * A product's code that could not be the cash paid for this sale (written as no cash is, or a
 * figure no customer hands over: couldBeCash) is the product. One that could be is asked when it
 * pays the sale, and otherwise it is the amount, which the payment refuses saying why, told to be
 * the product's code too: no product joins the cart unasked for a figure the cashier may have
 * meant as money.
 */
export function whatWasTyped<P>({ text, tail, product, tailProduct, total, method }: TypedInput<P>): Typed<P> {
  const code = text.trim();
  if (code === "") return { kind: "amount" };
  const cash = cashText(code);
  const plausible = couldBeCash(code, total);
  const pays = plausible && paysSale(code, total, method);
  // A code of the fast stretch at the end leaves the keys before it in the field.
  const fromTail = tail !== undefined && tail.length < text.length && text.endsWith(tail);
  const head: Kept = fromTail ? { text: text.slice(0, text.length - tail.length) } : { before: true };
  const found = product ? { product, code, kept: { before: true } as Kept } : fromTail && tailProduct ? { product: tailProduct, code: tail, kept: head } : null;
  if (found && !plausible) return { kind: "scan", ...found };
  if (found && pays) return { kind: "ask", ...found, amount: Number(code) };
  if (found) return { kind: "alsoCode", ...found };
  // A figure the payment reads (a slip such as -5 included) is its to refuse.
  if (cash || cashText(code.replace(/^-/, ""))) return { kind: "amount" };
  return { kind: "unknown", code: fromTail ? tail : code, kept: head };
}
