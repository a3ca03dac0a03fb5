// The rules of the sale edit dialog: its lines, their prices by the client rules, the preview
// and the checks before the edit is sent. The server prices every line again.
import { formatMoney } from "../../lib/format";
import { defaultSaleUnit, linePrice, lineSubtotal, namedUnits, taxBreakdown, type TaxBreakdown, type Unit } from "../../lib/pricing";
import type { EditProduct, SaleDetail } from "./types";

export interface EditLine {
  key: string;
  product_id: string;
  product_name: string;
  product_type: string;
  /** Empty when the stored line has none: the product's base unit. */
  unit_id: string;
  unit_name: string;
  qty: number;
  discount: number;
}

export type PriceSource = ReadonlyMap<string, EditProduct>;

export const SEARCH_LIMIT = 8;

const unitKey = (unitId: string) => unitId || "base";

export function linesFromDetail(detail: SaleDetail): EditLine[] {
  return detail.items.map((item) => ({
    key: item.id,
    product_id: item.product_id,
    product_name: item.product_name,
    product_type: item.product_type || "barang",
    unit_id: item.unit_id ?? "",
    unit_name: item.unit_name,
    qty: item.qty,
    discount: item.discount ?? 0,
  }));
}

/** Products known to the dialog: later lists replace entries of the same id. */
export function mergeSource(source: PriceSource, products: readonly EditProduct[]): Map<string, EditProduct> {
  const next = new Map(source);
  for (const p of products) next.set(p.id, p);
  return next;
}

/** A product's default unit: its default sale unit, or a made-up base unit with an empty id. */
export const defaultUnit = (product: EditProduct): Unit => defaultSaleUnit(namedUnits(product))!;

/** The units the picker offers; the picker opens only for more than one. */
export const pickableUnits = (product: EditProduct): Unit[] => (product.units ?? []).filter((u) => (u.unit_name ?? "").trim() !== "");

/** The client price of a line; null when its product is not in the price source. */
export function priceLine(line: EditLine, source: PriceSource): { unitPrice: number; amount: number } | null {
  const product = source.get(line.product_id);
  if (!product) return null;
  const unit = (line.unit_id && product.units?.find((u) => u.id === line.unit_id)) || defaultUnit(product);
  const price = linePrice(product, unit, line.qty);
  return { unitPrice: price.unitPrice, amount: lineSubtotal(price.amount, line.discount) };
}

export function addProduct(lines: EditLine[], product: EditProduct, unit: Unit, newKey: () => string): EditLine[] {
  const same = lines.findIndex((l) => l.product_id === product.id && unitKey(l.unit_id) === unitKey(unit.id));
  if (same >= 0) return lines.map((l, i) => (i === same ? { ...l, qty: l.qty + 1 } : l));
  return [
    ...lines,
    {
      key: newKey(),
      product_id: product.id,
      product_name: product.name,
      product_type: product.product_type || "barang",
      unit_id: unit.id,
      unit_name: unit.unit_name,
      qty: 1,
      discount: 0,
    },
  ];
}

/** A typed quantity as a whole number; null (ignored) when it is not one of at least 1. */
export function readQty(text: string): number | null {
  const n = Math.trunc(Number(text));
  return text.trim() !== "" && Number.isFinite(n) && n >= 1 ? n : null;
}

/** "Diskon Total": at least 0, anything that is not a number is 0. */
export function readDiscount(text: string): number {
  const n = Number(text);
  return Number.isFinite(n) && n > 0 ? n : 0;
}

/** Search answers the dialog lists: name or code ignoring case, or a unit barcode as typed. */
export function searchMatches(products: readonly EditProduct[], text: string): EditProduct[] {
  const needle = text.trim();
  if (!needle) return [];
  const lower = needle.toLowerCase();
  return products
    .filter(
      (p) =>
        p.name.toLowerCase().includes(lower) ||
        (p.sku ?? "").toLowerCase().includes(lower) ||
        (p.units ?? []).some((u) => (u.barcode ?? "").includes(needle)),
    )
    .slice(0, SEARCH_LIMIT);
}

export interface Preview extends TaxBreakdown {
  /** Every line's product is in the price source. */
  complete: boolean;
}

/**
 * The rate the sale was taxed at (0 without tax): an edit keeps it whatever the settings say
 * today. A sale read from a server that does not send it falls back to the settings.
 */
export function saleTaxRate(sale: Pick<SaleDetail, "tax_rate">, settings?: { tax_enabled?: boolean; tax_rate?: number } | null): number {
  if (typeof sale.tax_rate === "number") return sale.tax_rate;
  return settings?.tax_enabled === true ? (settings.tax_rate ?? 0) : 0;
}

/** A sale with returns keeps the lines and the discount its returns were valued from. */
export const linesLocked = (sale: Pick<SaleDetail, "has_returns">) => sale.has_returns === true;

export function preview(lines: EditLine[], source: PriceSource, discount: number, taxRate: number): Preview {
  let subtotal = 0;
  let complete = true;
  for (const line of lines) {
    const price = priceLine(line, source);
    if (price) subtotal += price.amount;
    else complete = false;
  }
  return { ...taxBreakdown(subtotal, discount, taxRate > 0, taxRate), complete };
}

/** A sale whose lines are kept shows its stored figures. */
export function storedFigures(sale: SaleDetail): Preview {
  const discount = sale.discount ?? 0;
  const taxableAmount = Math.max(sale.subtotal - discount, 0);
  return { subtotal: sale.subtotal, discount, taxableAmount, taxAmount: sale.tax_amount ?? 0, total: sale.total, complete: true };
}

export interface EditForm {
  lines: EditLine[];
  customerId: string;
  dueDate: string;
  discount: number;
}

/** The first failed check, or null. */
export function checkEdit(sale: SaleDetail, form: EditForm, totals: Preview): string | null {
  const locked = linesLocked(sale);
  if (!locked && !form.lines.length) return "Minimal 1 item";
  if (sale.payment_method !== "kredit") return locked && !form.customerId ? "Tidak ada data untuk diubah" : null;
  if (!form.customerId) return "Pelanggan wajib untuk penjualan kredit";
  if (!form.dueDate) return "Jatuh tempo wajib untuk penjualan kredit";
  if (locked) return null;
  // A line priced nowhere (a product since deactivated) is missing from the preview; the
  // server checks the real total then. A sale an older version left paid above its total may
  // come nearer to what was paid.
  const paid = sale.paid_amount ?? 0;
  if (totals.complete && totals.total < paid - 1e-6 && totals.total < sale.total - 1e-6) {
    return `Total baru (${formatMoney(totals.total)}) tidak boleh kurang dari sudah dibayar (${formatMoney(paid)})`;
  }
  return null;
}

/** What the edit sends: a sale with returns only its customer and due date. */
export function editBody(sale: SaleDetail, form: EditForm) {
  const party = {
    ...(form.customerId ? { customer_id: form.customerId } : {}),
    ...(sale.payment_method === "kredit" ? { due_date: form.dueDate } : {}),
  };
  if (linesLocked(sale)) return party;
  return {
    ...party,
    discount: form.discount,
    items: form.lines.map((l) => ({
      product_id: l.product_id,
      ...(l.unit_id ? { unit_id: l.unit_id } : {}),
      qty: l.qty,
      discount: l.discount,
    })),
  };
}
