// The shop's figures as the server has them now: the till reads them again before the cashier
// counts money and whenever the server refuses a sale's total, so the total it shows is the total
// the sale stores. No React here.
import type { Settings } from "../../api/types";
import type { Product } from "../../lib/pricing";
import type { CartLine } from "../../stores/cart";

export const TAX_CHANGED_TEXT = "Pengaturan pajak berubah, total diperbarui";
export const PRICES_CHANGED_TEXT = "Harga produk berubah, total diperbarui";
const GONE_TEXT = "Produk tidak tersedia lagi: ";
const UNIT_GONE_TEXT = "Satuan tidak tersedia lagi: ";

// Totals are sums of real numbers; a rounding speck is no change.
const EPSILON = 1e-6;

type TaxSettings = Pick<Settings, "tax_enabled" | "tax_rate"> | null | undefined;

const taxOf = (s: TaxSettings) => [s?.tax_enabled === true, s?.tax_rate ?? 0] as const;

/** What the till says when the cart's total moved under it; null when it did not move. */
export function changeText(before: TaxSettings, after: TaxSettings, totalBefore: number, totalAfter: number): string | null {
  if (Math.abs(totalAfter - totalBefore) <= EPSILON) return null;
  const [onBefore, rateBefore] = taxOf(before);
  const [onAfter, rateAfter] = taxOf(after);
  return onBefore !== onAfter || rateBefore !== rateAfter ? TAX_CHANGED_TEXT : PRICES_CHANGED_TEXT;
}

/**
 * "Produk tidak tersedia lagi: Aqua, Teh Botol" for the marked lines whose product went, "Satuan
 * tidak tersedia lagi: Minyak (dus)" for those whose unit alone went; each named once.
 */
export function goneText(lines: CartLine[]): string | null {
  const names = (gone: "product" | "unit", name: (l: CartLine) => string) => [...new Set(lines.filter((l) => l.unavailable === gone).map(name))];
  const products = names("product", (l) => l.product_name);
  const units = names("unit", (l) => `${l.product_name} (${l.unit_name})`);
  const parts = [...(products.length ? [GONE_TEXT + products.join(", ")] : []), ...(units.length ? [UNIT_GONE_TEXT + units.join(", ")] : [])];
  return parts.length ? parts.join(". ") : null;
}

/**
 * The lines' products as the server lists them now, by id, for the whole cart (the API asks in
 * pages as many as it needs): each asked id to its product, or to null when the answer has none
 * (deleted or switched off).
 */
export async function latestProducts(lines: CartLine[], byIds: (ids: string[]) => Promise<Product[]>): Promise<Map<string, Product | null>> {
  const ids = [...new Set(lines.map((l) => l.product_id))];
  const latest = new Map<string, Product | null>(ids.map((id) => [id, null]));
  if (!ids.length) return latest;
  for (const p of await byIds(ids)) if (latest.has(p.id)) latest.set(p.id, p);
  return latest;
}

/** The till's 409: the sale was not stored because a line is gone or the total is not the server's. */
export interface TillConflict {
  tax_enabled?: boolean;
  tax_rate?: number;
  total?: number | null;
  unavailable?: string[];
}

export function readConflict(body: unknown): TillConflict {
  const b = body !== null && typeof body === "object" ? (body as Record<string, unknown>) : {};
  return {
    ...(typeof b.tax_enabled === "boolean" ? { tax_enabled: b.tax_enabled } : {}),
    ...(typeof b.tax_rate === "number" ? { tax_rate: b.tax_rate } : {}),
    total: typeof b.total === "number" ? b.total : null,
    unavailable: Array.isArray(b.unavailable) ? b.unavailable.filter((id): id is string => typeof id === "string") : [],
  };
}

/**
 * Reads that may be answered out of order (a slow one of the minute, then a sale's refusal): an
 * answer that comes after one asked later was taken is older than what the till holds, dropped.
 */
export class InOrder {
  private asked = 0;
  private taken = 0;

  /** `read`'s answer, or null when an answer asked later was taken first. A failure passes on. */
  async read<T>(read: () => Promise<T>): Promise<{ value: T } | null> {
    const turn = ++this.asked;
    const value = await read();
    if (turn < this.taken) return null;
    this.taken = turn;
    return { value };
  }
}
