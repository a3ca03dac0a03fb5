// Client pricing: line prices with units and quantity tiers, buy prices per unit, below-cost
// warnings and the tax of a cart. The server prices every sale again; these are the figures the
// screens show while the user works.
import { formatMoney, formatQty, round2 } from "./format";

export interface Unit {
  id: string;
  product_id?: string;
  unit_name: string;
  conversion_factor: number;
  price_sell?: number | null;
  price_buy?: number | null;
  is_base?: boolean | number;
  is_default_sale?: boolean | number;
  barcode?: string | null;
}

export interface PriceTier {
  id?: string;
  min_qty: number;
  max_qty?: number | null;
  price_per_base_unit: number;
  label?: string | null;
  sort_order?: number;
}

export interface Product {
  id: string;
  name: string;
  sku?: string | null;
  product_type: string;
  base_unit_name?: string | null;
  price_sell?: number | null;
  price_buy_base?: number | null;
  stock_base?: number | null;
  units?: Unit[] | null;
  tiers?: PriceTier[] | null;
}

export interface LinePrice {
  unitPrice: number;
  amount: number;
  tier: PriceTier | null;
}

export interface BelowCostWarning {
  label: string;
  sellPrice: number;
  buyPrice: number;
}

export interface TaxBreakdown {
  subtotal: number;
  discount: number;
  taxableAmount: number;
  taxAmount: number;
  total: number;
}

const num = (v: number | null | undefined) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const named = (u: Unit) => (u.unit_name ?? "").trim() !== "";

// Quantities and units

export const baseQty = (qty: number, unit: Pick<Unit, "conversion_factor">) => qty * unit.conversion_factor;

export const qtyFromBase = (base: number, unit: Pick<Unit, "conversion_factor">) =>
  unit.conversion_factor === 0 ? base : base / unit.conversion_factor;

/** The units with a name; a product without any gets one made-up base unit. */
export function namedUnits(product: Pick<Product, "id" | "base_unit_name" | "units">): Unit[] {
  const units = (product.units ?? []).filter(named);
  if (units.length) return units;
  return [
    {
      id: "",
      product_id: product.id,
      unit_name: product.base_unit_name || "unit",
      conversion_factor: 1,
      is_base: true,
      is_default_sale: true,
    },
  ];
}

export function defaultSaleUnit(units: Unit[]): Unit | null {
  return units.find((u) => u.is_default_sale) ?? units.find((u) => u.is_base) ?? units[0] ?? null;
}

export function largestUnit(units: Unit[]): Unit | null {
  let best: Unit | null = null;
  for (const u of units) if (named(u) && (!best || u.conversion_factor > best.conversion_factor)) best = u;
  return best;
}

// Prices

export const pricedTiers = (tiers: PriceTier[] | null | undefined) => (tiers ?? []).filter((t) => t.price_per_base_unit > 0);

/**
 * The tier that prices `base` base units: the first by sort order (equal ones in the given
 * order) whose bounds hold it; null when none does (the product's own price applies then).
 */
export function chooseTier(base: number, tiers: PriceTier[] | null | undefined): PriceTier | null {
  // A stable sort keeps the given order of equal sort_order values.
  const ordered = [...pricedTiers(tiers)].sort((a, b) => num(a.sort_order) - num(b.sort_order));
  const holds = (t: PriceTier) => t.min_qty <= base && (t.max_qty === undefined || t.max_qty === null || base <= t.max_qty);
  return ordered.find(holds) ?? null;
}

type PricedProduct = Pick<Product, "price_sell" | "tiers">;

/**
 * One line's price by the server's rule, first that applies: an override; the product's tiers
 * (as soon as it has any with a price, a quantity no tier holds takes the product price per
 * base unit, never the unit's own); the unit's own price; the product price times the factor.
 * The same multiplications in the same order, so the figures agree to the last bit.
 */
export function linePrice(product: PricedProduct, unit: Unit, qty: number, override?: number | null): LinePrice {
  const factor = unit.conversion_factor;
  if (typeof override === "number") return { unitPrice: override, amount: qty * override, tier: null };
  if (pricedTiers(product.tiers).length) {
    const base = factor * qty;
    const tier = chooseTier(base, product.tiers);
    const perBase = tier ? tier.price_per_base_unit : num(product.price_sell);
    const amount = perBase * base;
    return { unitPrice: qty > 0 ? amount / qty : perBase * factor, amount, tier };
  }
  const own = num(unit.price_sell);
  const productPrice = num(product.price_sell);
  const unitPrice = own > 0 ? own : factor > 0 ? productPrice * factor : productPrice;
  return { unitPrice, amount: qty * unitPrice, tier: null };
}

/** A line's subtotal as the server stores it: its amount less its discount, not held at 0. */
export const lineSubtotal = (amount: number, discount = 0) => amount - discount;

/** The price of one of the default sale unit, as product cards show it. */
export function cardPrice(product: Product): number {
  const unit = product.units ? defaultSaleUnit(product.units) : null;
  return unit ? linePrice(product, unit, 1).unitPrice : num(product.price_sell);
}

export function unitBuyPrice(product: Pick<Product, "price_buy_base">, unit: Unit): number {
  return num(unit.price_buy) > 0 ? num(unit.price_buy) : num(product.price_buy_base) * unit.conversion_factor;
}

/** The base buy price taken from the largest unit that has a buy price; null when none has. */
export function baseBuyFromLargestUnit(units: Unit[], keepSellPrices: boolean): { units: Unit[]; basePrice: number } | null {
  let source: Unit | null = null;
  for (const u of units) {
    if (num(u.price_buy) > 0 && u.conversion_factor > 0 && (!source || u.conversion_factor > source.conversion_factor)) source = u;
  }
  if (!source) return null;
  const basePrice = round2(num(source.price_buy) / source.conversion_factor);
  const changed = units.map((u) => {
    const priceBuy = u.is_base ? basePrice : u.price_buy;
    const next: Unit = { ...u, price_buy: priceBuy };
    if (!keepSellPrices) next.price_sell = num(priceBuy) > 0 ? num(priceBuy) : 0;
    return next;
  });
  return { units: changed, basePrice };
}

// Checks and tax

export interface ProductFormState {
  name: string;
  product_type: string;
  price_sell?: number | null;
  price_buy_base?: number | null;
  units: Unit[];
  tiers: PriceTier[];
}

export function productBelowCost(form: ProductFormState, productId = ""): BelowCostWarning[] {
  if (form.product_type !== "barang") return [];
  const label = form.name.trim() || "Produk";
  const buyBase = num(form.price_buy_base);
  const tiers: PriceTier[] = form.tiers
    .filter((t) => t.price_per_base_unit > 0)
    .map((t, i) => ({ ...t, sort_order: i, label: (t.label ?? "").trim() || undefined }));
  const warnings: BelowCostWarning[] = [];
  for (const t of tiers) {
    if (buyBase > 0 && t.price_per_base_unit <= buyBase) {
      warnings.push({ label: `${label} — tier ${t.label ?? "bertingkat"}`, sellPrice: t.price_per_base_unit, buyPrice: buyBase });
    }
  }
  const priced = { price_sell: form.price_sell, price_buy_base: buyBase, tiers };
  for (const raw of form.units) {
    if (!named(raw)) continue;
    const unit: Unit = {
      ...raw,
      product_id: productId,
      unit_name: raw.unit_name.trim(),
      conversion_factor: raw.conversion_factor > 0 ? raw.conversion_factor : 1,
      price_buy: num(raw.price_buy) > 0 ? raw.price_buy : null,
      price_sell: num(raw.price_sell) > 0 ? raw.price_sell : null,
    };
    const buy = unitBuyPrice(priced, unit);
    if (buy <= 0) continue;
    const sell = linePrice(priced, unit, 1).unitPrice;
    if (sell <= buy) warnings.push({ label: `${label} — ${unit.unit_name}`, sellPrice: sell, buyPrice: buy });
  }
  return warnings;
}

export interface SaleLine {
  product_id: string;
  product_name: string;
  product_type: string;
  unit_id?: string | null;
  unit_name: string;
  qty: number;
  qty_base: number;
  subtotal: number;
}

export function saleLinesBelowCost(lines: SaleLine[], products: Map<string, Product> | Record<string, Product>): BelowCostWarning[] {
  const lookup = (id: string) => (products instanceof Map ? products.get(id) : products[id]);
  const warnings: BelowCostWarning[] = [];
  for (const line of lines) {
    const product = lookup(line.product_id);
    if (line.product_type !== "barang" || !(line.qty > 0) || !product) continue;
    const unit = product.units?.find((u) => u.id === line.unit_id) ?? {
      id: "",
      unit_name: line.unit_name,
      conversion_factor: line.qty_base / line.qty,
    };
    const buy = unitBuyPrice(product, unit);
    if (buy <= 0) continue;
    const sell = line.subtotal / line.qty;
    if (sell <= buy) warnings.push({ label: `${line.product_name} (${line.unit_name})`, sellPrice: sell, buyPrice: buy });
  }
  return warnings;
}

export function belowCostText(warnings: BelowCostWarning[]): string {
  const lines = warnings.map((w) => `• ${w.label}: jual ${formatMoney(w.sellPrice)} ≤ beli ${formatMoney(w.buyPrice)}`);
  return ["PERINGATAN — Harga jual sama atau di bawah harga beli (berpotensi rugi):", "", ...lines, "", "Lanjutkan?"].join("\n");
}

/** Whole rupiah, halves away from zero (as the server rounds money). */
export const roundHalfAway = (n: number) => Math.sign(n) * Math.round(Math.abs(n));

/**
 * "PPN (11%)" for a sale's rate; plain "PPN" when the rate is unknown, or not one a shop sets
 * (a rate worked out from an older sale's figures).
 */
export function taxLabel(rate: number | null | undefined): string {
  if (typeof rate !== "number" || !(rate > 0)) return "PPN";
  const shown = Math.round(rate * 100) / 100;
  return Math.abs(shown - rate) < 1e-9 ? `PPN (${shown}%)` : "PPN";
}

/** The sale's totals as the server works them out: tax = round(rate x taxable / 100). */
export function taxBreakdown(subtotal: number, discount: number, taxEnabled: boolean, taxRate: number): TaxBreakdown {
  const taxableAmount = Math.max(subtotal - discount, 0);
  const taxAmount = taxEnabled && taxRate > 0 ? roundHalfAway((taxRate * taxableAmount) / 100) : 0;
  return { subtotal, discount, taxableAmount, taxAmount, total: taxableAmount + taxAmount };
}

// Stock in mixed units

/** "2 dus 6 pcs": the largest units first, the rest in the smallest unit. */
export function mixedStockText(base: number, product: Pick<Product, "id" | "base_unit_name" | "units">): string {
  const units = [...namedUnits(product)].sort((a, b) => b.conversion_factor - a.conversion_factor);
  const smallest = units[units.length - 1]?.unit_name || product.base_unit_name || "unit";
  if (!(base > 0)) return `0 ${smallest}`;
  const parts: string[] = [];
  let rest = base;
  units.forEach((unit, i) => {
    const factor = unit.conversion_factor > 0 ? unit.conversion_factor : 1;
    if (i < units.length - 1) {
      const count = Math.floor((rest + 1e-9) / factor);
      if (count > 0) {
        parts.push(`${count} ${unit.unit_name}`);
        rest -= count * factor;
      }
    } else {
      const amount = round2(rest / factor);
      if (amount > 0) parts.push(`${formatQty(amount)} ${unit.unit_name}`);
    }
  });
  return parts.length ? parts.join(" ") : `0 ${smallest}`;
}
