// The till's cart: memory only, kept while the page lives (leaving the till keeps it). The
// operations are pure functions of the state; the store only applies them.
import { create } from "zustand";
import { defaultSaleUnit, linePrice, lineSubtotal, type Product, type SaleLine, type Unit } from "../lib/pricing";

/**
 * What a line is priced from: its product's price, tiers and units as the till last read them,
 * and its buy price for the below-cost question.
 */
export type PriceSource = Pick<Product, "price_sell" | "price_buy_base" | "tiers" | "units">;

export interface CartLine extends SaleLine {
  /** Empty for a made-up base unit. */
  unit_id: string;
  unit_price: number;
  tier_id?: string;
  tier_label?: string;
  discount: number;
  /** Absent on lines restored from a parked cart until their products are read again. */
  source?: PriceSource;
  /** Its product was deleted or switched off elsewhere, or it lost the line's unit: never sold. */
  unavailable?: "product" | "unit";
}

export interface CartState {
  items: CartLine[];
  discount: number;
  /** The line the keyboard acts on. */
  active: number;
  customerId?: string;
  customerName?: string;
}

export const emptyCart = (): CartState => ({ items: [], discount: 0, active: 0 });

/** The unit a product is added in when none is chosen. */
export function defaultUnitOf(product: Product): Unit {
  const unit = product.units && product.units.length ? defaultSaleUnit(product.units) : null;
  return unit ?? { id: "", product_id: product.id, unit_name: product.base_unit_name || "unit", conversion_factor: 1 };
}

const sourceOf = (product: PriceSource): PriceSource => ({
  price_sell: product.price_sell,
  price_buy_base: product.price_buy_base,
  tiers: product.tiers,
  units: product.units,
});

// Priced as the server will price it: what the till shows is what the sale stores.
function priced(line: CartLine, product: PriceSource, unit: Unit, qty: number): CartLine {
  const price = linePrice(product, unit, qty);
  const next: CartLine = {
    ...line,
    unit_id: unit.id ?? "",
    unit_name: unit.unit_name,
    qty,
    qty_base: unit.conversion_factor * qty,
    unit_price: price.unitPrice,
    subtotal: lineSubtotal(price.amount, line.discount),
    source: sourceOf(product),
  };
  delete next.tier_id;
  delete next.tier_label;
  if (price.tier) {
    if (price.tier.id) next.tier_id = price.tier.id;
    if (price.tier.label) next.tier_label = price.tier.label;
  }
  return next;
}

/** The product's unit of the line, else one made from the line itself. */
function unitOfLine(line: CartLine, product: PriceSource): Unit {
  return (
    product.units?.find((u) => u.id === line.unit_id) ?? {
      id: line.unit_id,
      unit_name: line.unit_name,
      conversion_factor: line.qty ? line.qty_base / line.qty : 1,
    }
  );
}

export function addProduct(state: CartState, product: Product, unit: Unit = defaultUnitOf(product)): CartState {
  const unitId = unit.id ?? "";
  const at = state.items.findIndex((l) => l.product_id === product.id && l.unit_id === unitId);
  if (at >= 0) {
    const items = [...state.items];
    items[at] = priced(items[at], product, unit, items[at].qty + 1);
    return { ...state, items, active: at };
  }
  const blank: CartLine = {
    product_id: product.id,
    product_name: product.name,
    product_type: product.product_type,
    unit_id: unitId,
    unit_name: unit.unit_name,
    qty: 1,
    qty_base: 0,
    unit_price: 0,
    subtotal: 0,
    discount: 0,
  };
  return { ...state, items: [...state.items, priced(blank, product, unit, 1)], active: state.items.length };
}

/**
 * `product`: the line's product when the grid's list holds it, else the line's own price source;
 * a line with neither keeps its unit price.
 */
export function setQuantity(state: CartState, position: number, qty: number, product?: Product): CartState {
  const line = state.items[position];
  if (!line || !(qty > 0)) return state;
  const items = [...state.items];
  const source = product ?? line.source;
  if (source) items[position] = priced(line, source, unitOfLine(line, source), qty);
  else {
    const perUnit = line.qty ? line.qty_base / line.qty : 0;
    items[position] = { ...line, qty, qty_base: perUnit * qty, subtotal: lineSubtotal(qty * line.unit_price, line.discount) };
  }
  return { ...state, items };
}

/**
 * The lines against the catalogue as the server lists it now: `latest` holds, by product id, the
 * product as it is on sale, or null when it is not (deleted or switched off elsewhere). A line
 * whose product is on sale with the line's unit takes its name and type and is priced again from
 * it (quantity and unit kept); one whose product is null or lost the line's unit is marked
 * unavailable (which of the two went), never priced at what it had; lines of products not asked about stay as they are.
 */
export function repriceLines(state: CartState, latest: ReadonlyMap<string, Product | null>): CartState {
  if (!state.items.some((l) => latest.has(l.product_id))) return state;
  const items = state.items.map((line): CartLine => {
    if (!latest.has(line.product_id)) return line;
    const product = latest.get(line.product_id);
    const mark = (gone: "product" | "unit"): CartLine => (line.unavailable === gone ? line : { ...line, unavailable: gone });
    if (!product) return mark("product");
    if (line.unit_id !== "" && !product.units?.some((u) => u.id === line.unit_id)) return mark("unit");
    const named: CartLine = { ...line, product_name: product.name, product_type: product.product_type };
    delete named.unavailable;
    return priced(named, product, unitOfLine(line, product), line.qty);
  });
  return { ...state, items };
}

/** A unit another line of the product already has merges the two into that line. */
export function changeUnit(state: CartState, position: number, unit: Unit, product: Product): CartState {
  const line = state.items[position];
  const unitId = unit.id ?? "";
  if (!line || line.unit_id === unitId) return state;
  const other = state.items.findIndex((l, i) => i !== position && l.product_id === line.product_id && l.unit_id === unitId);
  const items = [...state.items];
  if (other < 0) {
    // A unit chosen from the product's own list: the line no longer waits for its lost unit.
    const moved: CartLine = { ...line };
    if (moved.unavailable === "unit") delete moved.unavailable;
    items[position] = priced(moved, product, unit, line.qty);
    return { ...state, items };
  }
  items[other] = priced(items[other], product, unit, items[other].qty + line.qty);
  items.splice(position, 1);
  return { ...state, items, active: other > position ? other - 1 : other };
}

export function removeLine(state: CartState, position: number): CartState {
  if (!state.items[position]) return state;
  const items = state.items.filter((_, i) => i !== position);
  return { ...state, items, active: Math.max(0, Math.min(state.active, items.length - 1)) };
}

export function setActive(state: CartState, position: number): CartState {
  const active = Math.max(0, Math.min(position, state.items.length - 1));
  return active === state.active ? state : { ...state, active };
}

/** Lines of a parked cart as the server hands them back, prices of the time of parking. */
export interface ParkedLine extends SaleLine {
  unit_price: number;
  tier_id?: string | null;
  tier_label?: string | null;
  discount?: number | null;
}

export function loadParked(lines: ParkedLine[], customerId?: string | null, discount?: number | null): CartState {
  const items = lines.map((l): CartLine => {
    const line: CartLine = { ...l, unit_id: l.unit_id ?? "", discount: l.discount ?? 0 } as CartLine;
    if (!l.tier_id) delete line.tier_id;
    if (!l.tier_label) delete line.tier_label;
    return line;
  });
  return { items, discount: discount ?? 0, active: 0, ...(customerId ? { customerId } : {}) };
}

export const cartSubtotal = (items: CartLine[]) => items.reduce((sum, l) => sum + l.subtotal, 0);

/** The lines as a sale or a parked cart sends them. */
export const linesToSend = (items: CartLine[]) =>
  items.map((l) => ({ product_id: l.product_id, ...(l.unit_id ? { unit_id: l.unit_id } : {}), qty: l.qty, discount: l.discount }));

export interface CartStore extends CartState {
  add(product: Product, unit?: Unit): void;
  setQuantity(position: number, qty: number, product?: Product): void;
  changeUnit(position: number, unit: Unit, product: Product): void;
  remove(position: number): void;
  setActive(position: number): void;
  setCustomer(id?: string, name?: string): void;
  setDiscount(discount: number): void;
  clear(): void;
  load(lines: ParkedLine[], customerId?: string | null, discount?: number | null): void;
  reprice(latest: ReadonlyMap<string, Product | null>): void;
}

const state = (s: CartStore): CartState => ({
  items: s.items,
  discount: s.discount,
  active: s.active,
  customerId: s.customerId,
  customerName: s.customerName,
});

export const useCart = create<CartStore>()((set, get) => {
  const apply = (next: CartState) => set({ customerId: undefined, customerName: undefined, ...next });
  return {
    ...emptyCart(),
    add: (product, unit) => apply(addProduct(state(get()), product, unit)),
    setQuantity: (position, qty, product) => apply(setQuantity(state(get()), position, qty, product)),
    changeUnit: (position, unit, product) => apply(changeUnit(state(get()), position, unit, product)),
    remove: (position) => apply(removeLine(state(get()), position)),
    setActive: (position) => apply(setActive(state(get()), position)),
    setCustomer: (customerId, customerName) => set({ customerId, customerName }),
    setDiscount: (discount) => set({ discount }),
    clear: () => apply(emptyCart()),
    load: (lines, customerId, discount) => apply(loadParked(lines, customerId, discount)),
    reprice: (latest) => set(repriceLines(state(get()), latest)),
  };
});
