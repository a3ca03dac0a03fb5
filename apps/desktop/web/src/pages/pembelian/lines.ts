// The rules of the purchase entry form and the purchase edit dialog: default unit and cost,
// scan suggestions, lines, the checks and the body that is sent.
import { formatMoney, formatQty } from "../../lib/format";
import { largestUnit, namedUnits, qtyFromBase, unitBuyPrice, type Unit } from "../../lib/pricing";
import type { Goods, PurchaseDetail } from "./types";

export interface PurchaseLine {
  /** The stored line's id or a fresh one; lines of the entry form use product and unit. */
  key: string;
  product_id: string;
  product_name: string;
  unit_id: string;
  unit_name: string;
  qty: number;
  unit_cost: number;
}

export type PayMethod = "tunai" | "kredit";

export const SUGGESTION_LIMIT = 10;
export const EDIT_SEARCH_LIMIT = 8;

/** The unit a scan or a pick names: the largest named unit, else the first named one. */
export function namingUnit(product: Goods): Unit {
  const named = namedUnits(product);
  return largestUnit(named) ?? named[0];
}

/** The unit a product is bought in; null when it has no unit with an id. */
export function defaultPurchaseUnit(product: Goods, given?: Unit | null): Unit | null {
  if (given?.id) return given;
  const big = namingUnit(product);
  if (big.id) return big;
  return namedUnits(product).find((u) => u.id) ?? null;
}

export const invalidUnitText = (product: Pick<Goods, "name">) => `Satuan produk "${product.name}" tidak valid`;

export const defaultCost = (product: Goods, unit: Unit) => unitBuyPrice(product, unit);

/** Trimmed, carriage returns removed, as a scanner may leave them. */
export const cleanScan = (text: string) => text.replace(/\r/g, "").trim();

export function scanSuggestions(goods: readonly Goods[], text: string): Goods[] {
  const needle = text.trim().toLowerCase();
  if (!needle) return [];
  const found: Goods[] = [];
  for (const p of goods) {
    if (found.length === SUGGESTION_LIMIT) break;
    const hit =
      p.name.toLowerCase().includes(needle) ||
      (p.sku ?? "").toLowerCase().includes(needle) ||
      (p.units ?? []).some((u) => cleanScan(u.barcode ?? "").toLowerCase().includes(needle));
    if (hit) found.push(p);
  }
  return found;
}

/** "12 pcs": the stock in the product's smallest named unit. */
export function stockText(product: Goods): string {
  let smallest: Unit | null = null;
  for (const u of namedUnits(product)) if (!smallest || u.conversion_factor < smallest.conversion_factor) smallest = u;
  const unit = smallest!;
  return `${formatQty(qtyFromBase(product.stock_base ?? 0, unit))} ${unit.unit_name}`;
}

/** The product added in the unit; null when it has no usable unit. */
export function addGoods(lines: PurchaseLine[], product: Goods, newKey: () => string, given?: Unit | null): PurchaseLine[] | null {
  const unit = defaultPurchaseUnit(product, given);
  if (!unit) return null;
  const same = lines.findIndex((l) => l.product_id === product.id && l.unit_id === unit.id);
  if (same >= 0) return lines.map((l, i) => (i === same ? { ...l, qty: l.qty + 1 } : l));
  const line = {
    key: newKey(),
    product_id: product.id,
    product_name: product.name,
    unit_id: unit.id,
    unit_name: unit.unit_name,
    qty: 1,
    unit_cost: defaultCost(product, unit),
  };
  return [...lines, line];
}

/** Whole number of at least 1. */
export function readQty(text: string): number {
  const n = Math.trunc(Number(text));
  return text.trim() !== "" && Number.isFinite(n) && n >= 1 ? n : 1;
}

/** At least 0; empty or unreadable is 0. */
export function readCost(text: string): number {
  const n = Number(text);
  return Number.isFinite(n) && n > 0 ? n : 0;
}

export const lineTotal = (l: Pick<PurchaseLine, "qty" | "unit_cost">) => l.qty * l.unit_cost;
export const purchaseTotal = (lines: readonly PurchaseLine[]) => lines.reduce((sum, l) => sum + lineTotal(l), 0);

const sentLines = (lines: readonly PurchaseLine[]) =>
  lines.map((l) => ({ product_id: l.product_id, unit_id: l.unit_id, qty: Math.max(1, l.qty), unit_cost: Math.max(0, l.unit_cost) }));

export interface EntryForm {
  supplierId: string;
  lines: PurchaseLine[];
  method: PayMethod;
  downPayment: number;
}

/** The first failed check of a new purchase, or null. */
export function checkEntry(form: EntryForm): string | null {
  if (!form.supplierId) return "Supplier wajib diisi";
  if (!form.lines.length) return "Tambahkan minimal satu item";
  const blank = form.lines.find((l) => !l.unit_id);
  if (blank) return `Satuan tidak valid: ${blank.product_name}`;
  // The server would open a payable already overpaid.
  if (form.method === "kredit" && form.downPayment > purchaseTotal(form.lines)) return "Uang muka melebihi total";
  return null;
}

export function entryBody(form: EntryForm) {
  const total = purchaseTotal(form.lines);
  return {
    supplier_id: form.supplierId,
    items: sentLines(form.lines),
    payment_method: form.method,
    paid_amount: form.method === "tunai" ? total : Math.max(0, form.downPayment),
  };
}

export function linesFromDetail(detail: PurchaseDetail): PurchaseLine[] {
  return detail.items.map((i) => ({
    key: i.id,
    product_id: i.product_id,
    product_name: i.product_name,
    unit_id: i.unit_id ?? "",
    unit_name: i.unit_name,
    qty: i.qty,
    unit_cost: i.unit_cost,
  }));
}

export function checkEdit(purchase: PurchaseDetail, supplierId: string, lines: readonly PurchaseLine[]): string | null {
  if (!supplierId) return "Supplier wajib diisi";
  if (!lines.length) return "Minimal 1 item";
  const total = purchaseTotal(lines);
  // A purchase an older version left paid above its total may come nearer to what was paid.
  if (purchase.payment_method === "kredit" && total < purchase.paid_amount - 1e-6 && total < purchase.total - 1e-6) {
    return `Total baru (${formatMoney(total)}) tidak boleh kurang dari uang muka (${formatMoney(purchase.paid_amount)})`;
  }
  return null;
}

export const editBody = (supplierId: string, lines: readonly PurchaseLine[]) => ({ supplier_id: supplierId, items: sentLines(lines) });

/** Goods of the edit dialog's search: name or code, ignoring case. */
export function editMatches(goods: readonly Goods[], text: string): Goods[] {
  const needle = text.trim().toLowerCase();
  if (!needle) return [];
  return goods.filter((p) => p.name.toLowerCase().includes(needle) || (p.sku ?? "").toLowerCase().includes(needle)).slice(0, EDIT_SEARCH_LIMIT);
}
