// The product form: its values, one reducer of pure transitions, and the checks and body of a
// save. Nothing here talks to the server.
import { baseBuyFromLargestUnit, productBelowCost, type BelowCostWarning, type Unit } from "../../lib/pricing";
import type { Category, ProductRecord, ProductType, ServerUnit } from "./types";

export interface UnitFormRow {
  /** Absent for rows not saved yet. */
  id?: string;
  unit_name: string;
  conversion_factor: number;
  /** 0 = not set. */
  price_buy: number;
  price_sell: number;
  is_base: boolean;
  is_default_sale: boolean;
  barcode: string;
}

export interface TierFormRow {
  min_qty: number;
  /** Absent: no upper bound. */
  max_qty?: number;
  price_per_base_unit: number;
  label: string;
  sort_order: number;
}

export interface ProductFormValues {
  name: string;
  sku: string;
  product_type: ProductType;
  base_unit_name: string;
  price_sell: number;
  price_buy_base: number;
  stock_base: number;
  min_stock_base: number;
  category_id: string;
  units: UnitFormRow[];
  tiers: TierFormRow[];
}

export const SERVICE_UNIT = "unit";
export const GOODS_UNIT = "pcs";

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const orZero = (v: unknown) => (finite(v) ? v : 0);

export const baseUnitRow = (name = GOODS_UNIT): UnitFormRow => ({
  unit_name: name,
  conversion_factor: 1,
  price_buy: 0,
  price_sell: 0,
  is_base: true,
  is_default_sale: true,
  barcode: "",
});

export const newUnitRow = (): UnitFormRow => ({
  unit_name: "",
  conversion_factor: 1,
  price_buy: 0,
  price_sell: 0,
  is_base: false,
  is_default_sale: false,
  barcode: "",
});

export function defaultFormValues(sku = ""): ProductFormValues {
  return {
    name: "",
    sku,
    product_type: "barang",
    base_unit_name: GOODS_UNIT,
    price_sell: 0,
    price_buy_base: 0,
    stock_base: 0,
    min_stock_base: 0,
    category_id: "",
    units: [baseUnitRow()],
    tiers: [],
  };
}

/** Trimmed names, blank rows dropped, and of names equal ignoring case only the first. */
export function cleanUnits(rows: UnitFormRow[]): UnitFormRow[] {
  const seen = new Set<string>();
  const kept: UnitFormRow[] = [];
  for (const row of rows) {
    const unit_name = row.unit_name.trim();
    const key = unit_name.toLowerCase();
    if (unit_name === "" || seen.has(key)) continue;
    seen.add(key);
    kept.push({ ...row, unit_name });
  }
  return kept;
}

export function unitRowFromServer(u: ServerUnit): UnitFormRow {
  return {
    id: u.id,
    unit_name: u.unit_name ?? "",
    conversion_factor: orZero(u.conversion_factor),
    price_buy: orZero(u.price_buy),
    price_sell: orZero(u.price_sell),
    is_base: u.is_base === true,
    is_default_sale: u.is_default_sale === true,
    barcode: u.barcode ?? "",
  };
}

export function formFromProduct(p: ProductRecord): ProductFormValues {
  const service = p.product_type === "jasa";
  const units = p.units ?? [];
  const base_unit_name = service
    ? p.base_unit_name || units[0]?.unit_name || SERVICE_UNIT
    : p.base_unit_name || GOODS_UNIT;
  return {
    name: p.name ?? "",
    sku: p.sku ?? "",
    product_type: service ? "jasa" : "barang",
    base_unit_name,
    price_sell: orZero(p.price_sell),
    price_buy_base: orZero(p.price_buy_base),
    stock_base: orZero(p.stock_base),
    min_stock_base: orZero(p.min_stock_base),
    category_id: p.category_id ?? "",
    units: units.length ? cleanUnits(units.map(unitRowFromServer)) : [baseUnitRow()],
    tiers: (p.tiers ?? [])
      .filter((t) => t.price_per_base_unit > 0)
      .map((t, i) => ({
        min_qty: orZero(t.min_qty),
        max_qty: finite(t.max_qty) ? t.max_qty : undefined,
        price_per_base_unit: t.price_per_base_unit,
        label: t.label ?? "",
        sort_order: finite(t.sort_order) ? t.sort_order : i,
      })),
  };
}

/** A category fits a type when it is for both or for that type. */
export const categoryFits = (c: Pick<Category, "for_type">, type: ProductType) => c.for_type === "both" || c.for_type === type;

function switchType(v: ProductFormValues, type: ProductType, categories: Category[]): ProductFormValues {
  const changed = type !== v.product_type;
  const chosen = categories.find((c) => c.id === v.category_id);
  const category_id = chosen && !categoryFits(chosen, type) ? "" : v.category_id;
  let base = v.base_unit_name;
  if (type === "jasa") base = changed ? SERVICE_UNIT : base || SERVICE_UNIT;
  else base = changed && base === SERVICE_UNIT ? GOODS_UNIT : base || GOODS_UNIT;
  return { ...v, product_type: type, category_id, base_unit_name: base };
}

function renameBase(v: ProductFormValues, name: string): ProductFormValues {
  return { ...v, base_unit_name: name, units: v.units.map((u) => (u.is_base ? { ...u, unit_name: name } : u)) };
}

function patchUnit(v: ProductFormValues, index: number, patch: Partial<UnitFormRow>): ProductFormValues {
  const row = v.units[index];
  if (!row) return v;
  const units = v.units.map((u, i) => (i === index ? { ...u, ...patch } : u));
  const base_unit_name = row.is_base && patch.unit_name !== undefined ? patch.unit_name : v.base_unit_name;
  return { ...v, units, base_unit_name };
}

/**
 * The form's rows after a saved row was deleted on the server: rows the server no longer has
 * (the deleted one, or one merged away) leave; every other row keeps its unsaved edits; a unit
 * the server has that the form lacks is added. `server` null: the product is gone from the
 * catalogue, and only the deleted row leaves.
 */
export function afterUnitDeleted(rows: UnitFormRow[], deletedId: string, server: ServerUnit[] | null): UnitFormRow[] {
  if (server === null) return rows.filter((r) => r.id !== deletedId);
  const stored = new Set(server.map((u) => u.id));
  const kept = rows.filter((r) => r.id === undefined || (r.id !== deletedId && stored.has(r.id)));
  const inForm = new Set(kept.map((r) => r.id));
  const added = cleanUnits(server.filter((u) => !inForm.has(u.id)).map(unitRowFromServer));
  return [...kept, ...added];
}

const asUnit = (r: UnitFormRow): Unit => ({ ...r, id: r.id ?? "" });

/**
 * "Hitung Harga Satuan Dasar": the base buy price from the largest unit with a buy price; sell
 * prices stay when any row has one, else every row sells at its buy price. Null when no row has
 * a buy price and a factor above 0.
 */
export function deriveBasePrices(v: ProductFormValues): ProductFormValues | null {
  const keepSell = hasSellPrice(v);
  const derived = baseBuyFromLargestUnit(v.units.map(asUnit), keepSell);
  if (!derived) return null;
  const units = v.units.map((row, i) => ({
    ...row,
    price_buy: orZero(derived.units[i].price_buy),
    price_sell: orZero(derived.units[i].price_sell),
  }));
  return {
    ...v,
    units,
    price_buy_base: derived.basePrice,
    price_sell: keepSell ? v.price_sell : derived.basePrice,
  };
}

export const hasSellPrice = (v: ProductFormValues) => v.units.some((u) => u.price_sell > 0);

export const deriveNote = (v: ProductFormValues) =>
  "Beli satuan besar ÷ konversi → beli dasar" +
  (hasSellPrice(v) ? " (harga jual yang sudah diisi tidak diubah)" : "; jual tiap baris = beli baris itu");

export const newTierRow = (count: number): TierFormRow => ({ min_qty: 0, price_per_base_unit: 0, label: "", sort_order: count });

// The form as one reducer.

export type NumberField = "price_sell" | "price_buy_base" | "stock_base" | "min_stock_base";

export type FormAction =
  | { type: "load"; values: ProductFormValues }
  | { type: "text"; field: "name" | "sku" | "category_id"; value: string }
  | { type: "number"; field: NumberField; value: number }
  | { type: "productType"; value: ProductType; categories: Category[] }
  | { type: "baseUnit"; name: string }
  | { type: "unit"; index: number; patch: Partial<UnitFormRow> }
  | { type: "addUnit" }
  | { type: "removeUnit"; index: number }
  | { type: "unitDeleted"; id: string; server: ServerUnit[] | null }
  | { type: "derived"; values: ProductFormValues }
  | { type: "addTier" }
  | { type: "tier"; index: number; patch: Partial<TierFormRow> }
  | { type: "removeTier"; index: number };

export function formReducer(v: ProductFormValues, a: FormAction): ProductFormValues {
  switch (a.type) {
    case "load":
    case "derived":
      return a.values;
    case "text":
      return { ...v, [a.field]: a.value };
    case "number":
      return { ...v, [a.field]: a.value };
    case "productType":
      return switchType(v, a.value, a.categories);
    case "baseUnit":
      return renameBase(v, a.name);
    case "unit":
      return patchUnit(v, a.index, a.patch);
    case "addUnit":
      return { ...v, units: [...v.units, newUnitRow()] };
    case "removeUnit":
      return { ...v, units: v.units.filter((_, i) => i !== a.index) };
    case "unitDeleted":
      return { ...v, units: afterUnitDeleted(v.units, a.id, a.server) };
    case "addTier":
      return { ...v, tiers: [...v.tiers, newTierRow(v.tiers.length)] };
    case "tier":
      return { ...v, tiers: v.tiers.map((t, i) => (i === a.index ? { ...t, ...a.patch } : t)) };
    case "removeTier":
      return { ...v, tiers: v.tiers.filter((_, i) => i !== a.index) };
  }
}

// Texts

/** "(Jual − Beli) ÷ Beli × 100" with one decimal at most: "+25%", "-10%"; "—" without a buy price. */
export function profitText(buy: number, sell: number): string {
  if (!(buy > 0)) return "—";
  const r = Math.round(((sell - buy) / buy) * 1000) / 10 || 0;
  const text = new Intl.NumberFormat("id-ID", { maximumFractionDigits: 1 }).format(r);
  return (r > 0 ? "+" : "") + text + "%";
}

/** The colour of a row's profit: a loss, a gain, or nothing to say. */
export function profitTone(buy: number, sell: number): "loss" | "gain" | null {
  if (!(buy > 0)) return null;
  if (sell < buy) return "loss";
  return sell > buy ? "gain" : null;
}

// Saving

/** The first reason the form cannot be saved, in the order the save checks them. */
export function formProblem(v: ProductFormValues): string | null {
  if (v.name.trim() === "") return "Nama produk wajib diisi.";
  if (v.product_type === "barang" && cleanUnits(v.units).length === 0) return "Minimal satu satuan wajib diisi.";
  if (v.product_type === "jasa" && v.base_unit_name.trim() === "") return "Satuan jasa wajib diisi.";
  return null;
}

/** Unit names the save adds to the presets: not blank, not repeated, not a preset already. */
export function newPresetNames(v: ProductFormValues, presets: string[]): string[] {
  const known = new Set(presets.map((p) => p.trim().toLowerCase()));
  const names = [v.base_unit_name, ...(v.product_type === "barang" ? cleanUnits(v.units).map((u) => u.unit_name) : [])];
  const out: string[] = [];
  for (const raw of names) {
    const name = raw.trim();
    const key = name.toLowerCase();
    if (name === "" || known.has(key)) continue;
    known.add(key);
    out.push(name);
  }
  return out;
}

export function belowCostWarnings(v: ProductFormValues, productId: string | null): BelowCostWarning[] {
  return productBelowCost(
    {
      name: v.name,
      product_type: v.product_type,
      price_sell: v.price_sell,
      price_buy_base: v.price_buy_base,
      units: cleanUnits(v.units).map(asUnit),
      tiers: v.tiers.map((t) => ({ ...t, max_qty: t.max_qty ?? null })),
    },
    productId ?? "",
  );
}

export interface TierBody {
  min_qty: number;
  max_qty?: number;
  price_per_base_unit: number;
  label?: string;
  sort_order: number;
}

/** Priced rows only, in display order, numbered from 0. */
export function tierBodies(tiers: TierFormRow[]): TierBody[] {
  return tiers
    .filter((t) => finite(t.price_per_base_unit) && t.price_per_base_unit > 0)
    .map((t, i) => {
      const body: TierBody = { min_qty: orZero(t.min_qty), price_per_base_unit: t.price_per_base_unit, sort_order: i };
      if (finite(t.max_qty)) body.max_qty = t.max_qty;
      const label = t.label.trim();
      if (label !== "") body.label = label;
      return body;
    });
}

export interface UnitBody {
  id?: string;
  unit_name: string;
  conversion_factor: number;
  barcode?: string;
  is_base: boolean;
  is_default_sale: boolean;
  price_buy?: number;
  price_sell?: number;
}

export interface ProductBody {
  name: string;
  sku?: string;
  product_type: ProductType;
  base_unit_name?: string;
  price_sell: number;
  price_buy_base: number;
  stock_base?: number;
  min_stock_base: number;
  category_id?: string;
  units?: UnitBody[];
  tiers?: TierBody[];
}

/**
 * The body of POST /products (new) or PUT /products/{id} (edit). An edit sends no stock
 * figure: the server keeps the stored one, which sales may have moved since the form opened.
 */
export function productBody(v: ProductFormValues, editing: boolean): ProductBody {
  const goods = v.product_type === "barang";
  const body: ProductBody = {
    name: v.name.trim(),
    product_type: v.product_type,
    price_sell: v.price_sell,
    price_buy_base: v.price_buy_base,
    min_stock_base: v.min_stock_base,
  };
  const sku = v.sku.trim();
  if (sku !== "") body.sku = sku;
  const base = goods ? v.base_unit_name : v.base_unit_name.trim();
  if (base !== "") body.base_unit_name = base;
  if (!editing) body.stock_base = v.stock_base;
  if (v.category_id !== "") body.category_id = v.category_id;
  if (goods) {
    body.units = cleanUnits(v.units).map((u) => {
      const unit: UnitBody = {
        unit_name: u.unit_name,
        conversion_factor: u.conversion_factor,
        is_base: u.is_base,
        is_default_sale: u.is_default_sale,
      };
      if (u.id !== undefined) unit.id = u.id;
      const barcode = u.barcode.trim();
      if (barcode !== "") unit.barcode = barcode;
      if (u.price_buy > 0) unit.price_buy = u.price_buy;
      if (u.price_sell > 0) unit.price_sell = u.price_sell;
      return unit;
    });
    body.tiers = tierBodies(v.tiers);
  }
  return body;
}
