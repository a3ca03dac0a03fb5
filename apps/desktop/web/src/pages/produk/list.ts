// Texts of the product list.
import { formatMoney } from "../../lib/format";
import { categoryFits } from "./form";
import type { Category, ProductRecord, ProductType } from "./types";

export const PAGE_SIZE = 25;

/** A goods row is low when it has a minimum and its stock is at or below it. */
export function isLowStock(p: ProductRecord): boolean {
  const min = p.min_stock_base ?? 0;
  return p.product_type === "barang" && min > 0 && (p.stock_base ?? 0) <= min;
}

/** One line per unit: "dus · jual Rp 30.000 · beli Rp 25.000"; the base unit name without a list. */
export function unitLines(p: ProductRecord): string[] {
  const units = p.units ?? [];
  if (units.length === 0) return [p.base_unit_name ?? ""];
  return units.map((u) => {
    let line = u.unit_name;
    if (u.price_sell) line += " · jual " + formatMoney(u.price_sell);
    if (u.price_buy) line += " · beli " + formatMoney(u.price_buy);
    return line;
  });
}

export function listFooter(total: number, page: number): string {
  if (total === 0) return "Tidak ada produk";
  const first = (page - 1) * PAGE_SIZE + 1;
  const last = Math.min(page * PAGE_SIZE, total);
  return `Menampilkan ${first}–${last} dari ${total} produk`;
}

/** Query keys of GET /products in the order the server is asked. */
export function listQuery(page: number, type: ProductType | "", search: string, categoryId: string) {
  const q: Record<string, string | number> = { page, limit: PAGE_SIZE };
  if (type) q.product_type = type;
  const s = search.trim();
  if (s) q.search = s;
  if (categoryId) q.category_id = categoryId;
  return q;
}

/** The form's category choices: active ones that fit the type, plus the chosen one wherever it is. */
export function categoryChoices(categories: Category[], type: ProductType, chosenId: string): Category[] {
  const fits = categories.filter((c) => c.is_active !== false && categoryFits(c, type));
  const chosen = categories.find((c) => c.id === chosenId);
  return chosen && !fits.includes(chosen) ? [...fits, chosen] : fits;
}

export const categoryLabel = (c: Category) => c.name + (c.is_active === false ? " (nonaktif)" : "");
