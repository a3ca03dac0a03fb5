// The shop's figures as the server has them now: the till reads them again before it takes
// money, so the total it shows is the total the sale stores. No React here.
import type { Settings } from "../../api/types";
import type { Product } from "../../lib/pricing";
import type { CartLine } from "../../stores/cart";

export const TAX_CHANGED_TEXT = "Pengaturan pajak berubah, total diperbarui";
export const PRICES_CHANGED_TEXT = "Harga produk berubah, total diperbarui";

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

type ProductQuery = Record<string, string | number>;

const itemsOf = (reply: unknown): Product[] =>
  Array.isArray(reply) ? reply : Array.isArray((reply as { items?: unknown })?.items) ? (reply as { items: Product[] }).items : [];

/**
 * The lines' products as the server lists them now: one lookup per product, by its code (an
 * indexed exact match), or by its name for a line that carries no code. A product not found
 * (gone, or inactive) is left out and its line keeps its price.
 */
export async function latestProducts(lines: CartLine[], getProducts: (query: ProductQuery) => Promise<unknown>): Promise<Map<string, Product>> {
  const byId = new Map<string, CartLine>();
  for (const line of lines) if (!byId.has(line.product_id) || line.sku) byId.set(line.product_id, line);
  const found = new Map<string, Product>();
  await Promise.all(
    [...byId.values()].map(async (line) => {
      const query: ProductQuery = line.sku ? { barcode: line.sku } : { page: 1, limit: 100, search: line.product_name };
      const product = itemsOf(await getProducts(query)).find((p) => p.id === line.product_id);
      if (product) found.set(product.id, product);
    }),
  );
  return found;
}
