// The kept sales' resend: which one the till takes up and sends, and as whom. A kept sale is
// sent under the cashier who made it, at that cashier's next login on this PC; anyone else sees
// that it waits and for whom, and sends it only by taking it over, which the sale records on the
// server (`taken_over_from`). No React here.
import type { CartState } from "../../stores/cart";
import type { Cashier, KeptSale } from "./keptSale";

/** The name a kept sale waits for; entries of before kept none. */
export const UNNAMED_CASHIER = "kasir sebelumnya";
export const cashierName = (sale: KeptSale) => sale.cashier?.name || UNNAMED_CASHIER;

export const ownedBy = (sale: KeptSale, user: Pick<Cashier, "id"> | null | undefined) => !!user && sale.cashier?.id === user.id;

export interface Waiting {
  /** The oldest of the user's own not being sent already: the till takes it up. */
  mine: KeptSale | null;
  /** Everyone else's (and those of no known cashier), oldest first. */
  others: KeptSale[];
}

export function waitingFor(kept: KeptSale[], user: Pick<Cashier, "id"> | null | undefined, sending: (key: string) => boolean): Waiting {
  const own = kept.filter((k) => ownedBy(k, user));
  return { mine: own.find((k) => !sending(k.key)) ?? null, others: kept.filter((k) => !ownedBy(k, user)) };
}

// The lines as a sale sends them (linesToSend), without the cart store: the login page reads this module too.
const cartKey = (c: CartState) =>
  JSON.stringify([c.items.map((l) => [l.product_id, l.unit_id || null, l.qty, l.discount]), c.discount, c.customerId ?? null]);
export const sameCart = (a: CartState, b: CartState) => cartKey(a) === cartKey(b);

/** The till takes a kept sale up only over an empty cart, or the very cart (already shown). */
export const takesUp = (now: CartState, sale: KeptSale) => !now.items.length || sameCart(now, sale.cart);

/**
 * The sale sent as `by` from now on: the cashier who made it goes with it to the server, so the
 * stored sale says it was taken over and from whom.
 */
export function takenOver(sale: KeptSale, by: Cashier): KeptSale {
  const maker = sale.body.taken_over_from ?? sale.cashier?.id;
  const body = maker && maker !== by.id ? { ...sale.body, taken_over_from: maker } : sale.body;
  return { ...sale, body, cashier: by };
}

/** One line per cashier with sales waiting: "Penjualan Budi menunggu di PC ini", "2 penjualan Budi …". */
export function waitingLines(sales: KeptSale[]): { name: string; text: string }[] {
  const counts = new Map<string, number>();
  for (const sale of sales) counts.set(cashierName(sale), (counts.get(cashierName(sale)) ?? 0) + 1);
  return [...counts].map(([name, n]) => ({ name, text: `${n > 1 ? `${n} penjualan` : "Penjualan"} ${name} menunggu di PC ini` }));
}

export const SERVER_UNREACHABLE_TEXT = "server belum bisa dihubungi";

/** What the login page says of the sales waiting on this PC, with the server reachable or not. */
export function loginLines(sales: KeptSale[], reachable: boolean): string[] {
  return waitingLines(sales).map(({ name, text }) =>
    reachable ? `${text}; ${name === UNNAMED_CASHIER ? "ambil alih di layar Kasir" : `masuk sebagai ${name}`} untuk mengirimnya` : `${text}; ${SERVER_UNREACHABLE_TEXT}`,
  );
}
