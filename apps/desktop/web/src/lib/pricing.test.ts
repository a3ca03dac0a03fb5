import { describe, expect, it } from "vitest";
import {
  baseBuyFromLargestUnit,
  belowCostText,
  cardPrice,
  chooseTier,
  defaultSaleUnit,
  largestUnit,
  linePrice,
  lineSubtotal,
  mixedStockText,
  namedUnits,
  productBelowCost,
  qtyFromBase,
  saleLinesBelowCost,
  taxBreakdown,
  type PriceTier,
  type Product,
  type Unit,
} from "./pricing";
import casesText from "./pricing.cases.json?raw";
import { kg, rice, sack } from "./testing";

// The cases the server's pricing test sells through POST /sales (tests/sales/pricing_test.cpp).
interface ServerCase {
  what: string;
  price_sell: number | null;
  base_unit_name?: string | null;
  tiers?: "grosir" | { min_qty: number; max_qty: number | null; price: number; label: string; sort_order: number }[];
  unit?: { factor: number; price_sell: number | null };
  qty: number;
  discount?: number;
  override?: number;
  sale_discount?: number;
  tax_rate?: number;
  expect: { unit_price: number; subtotal: number; qty_base: number; unit_name: string; tier_label: string | null; tax: number; total: number };
}
const serverCases: ServerCase[] = JSON.parse(casesText).cases;

const GROSIR: ServerCase["tiers"] = [
  { min_qty: 10, max_qty: 20, price: 1300, label: "Grosir", sort_order: 0 },
  { min_qty: 21, max_qty: null, price: 1200, label: "Partai", sort_order: 1 },
];

describe("the server's pricing cases, to the rupiah", () => {
  it.each(serverCases.map((c) => [c.what, c] as const))("%s", (_what, c) => {
    const tiers: PriceTier[] = ((c.tiers === "grosir" ? GROSIR : c.tiers) ?? []).map((t, i) => ({
      id: `t${i}`,
      min_qty: t.min_qty,
      max_qty: t.max_qty,
      price_per_base_unit: t.price,
      label: t.label,
      sort_order: t.sort_order,
    }));
    const baseName = c.base_unit_name === undefined ? "pcs" : c.base_unit_name;
    const unit: Unit = c.unit
      ? { id: "dus", unit_name: "dus", conversion_factor: c.unit.factor, price_sell: c.unit.price_sell }
      : { id: "", unit_name: baseName || "unit", conversion_factor: 1 };
    const price = linePrice({ price_sell: c.price_sell, tiers }, unit, c.qty, c.override);
    const subtotal = lineSubtotal(price.amount, c.discount ?? 0);
    const totals = taxBreakdown(0 + subtotal, c.sale_discount ?? 0, c.tax_rate !== undefined, c.tax_rate ?? 0);
    expect({
      unit_price: price.unitPrice,
      subtotal,
      qty_base: unit.conversion_factor * c.qty,
      unit_name: unit.unit_name,
      tier_label: price.tier?.label ?? null,
      tax: totals.taxAmount,
      total: totals.total,
    }).toStrictEqual(c.expect);
  });
});

describe("linePrice", () => {
  it.each([
    ["3 kg", kg, 3, 15000, 45000, "t1"],
    ["5 kg", kg, 5, 14000, 70000, "t2"],
    ["30 kg", kg, 30, 13000, 390000, "t3"],
    ["one sack of 5 kg", sack, 1, 70000, 70000, "t2"],
    ["nothing of a sack, below every tier", sack, 0, 80000, 0, undefined],
  ])("%s", (_label, unit, qty, unitPrice, amount, tier) => {
    const price = linePrice(rice, unit, qty);
    expect(price.unitPrice).toBeCloseTo(unitPrice, 9);
    expect(price.amount).toBeCloseTo(amount, 9);
    expect(price.tier?.id).toBe(tier);
  });

  it("a quantity no tier holds takes the product price per base unit, never the first tier", () => {
    const eggs = { price_sell: 2000, tiers: [{ id: "t", min_qty: 10, price_per_base_unit: 1800 }] };
    const tray = { id: "tray", unit_name: "tray", conversion_factor: 30, price_sell: 50000 };
    expect(linePrice(eggs, { id: "", unit_name: "butir", conversion_factor: 1 }, 1)).toEqual({ unitPrice: 2000, amount: 2000, tier: null });
    expect(linePrice(eggs, tray, 1).unitPrice).toBe(54000);
    expect(linePrice({ ...eggs, tiers: [{ min_qty: 40, price_per_base_unit: 1700 }] }, tray, 1).unitPrice).toBe(60000);
  });

  it("an override decides alone", () => {
    expect(linePrice(rice, kg, 3, 0)).toEqual({ unitPrice: 0, amount: 0, tier: null });
    expect(linePrice(rice, sack, 2, -5)).toEqual({ unitPrice: -5, amount: -10, tier: null });
  });

  it("orders tiers by sort order, keeping the given order of equals", () => {
    const tiers = [
      { id: "b", min_qty: 0, price_per_base_unit: 2, sort_order: 5 },
      { id: "a1", min_qty: 10, price_per_base_unit: 1, sort_order: 1 },
      { id: "a2", min_qty: 10, price_per_base_unit: 3, sort_order: 1 },
    ];
    expect(chooseTier(3, tiers)?.id).toBe("b");
    expect(chooseTier(12, tiers)?.id).toBe("a1");
    expect(chooseTier(12, [])).toBeNull();
    expect(chooseTier(-1, tiers)).toBeNull();
  });

  it.each([
    ["a unit price of its own", { ...kg, price_sell: 500 }, 2, 500, 1000],
    ["the product price times the factor", { id: "d", unit_name: "dus", conversion_factor: 12 }, 2, 12000, 24000],
    ["a zero unit price counts as none", { id: "d", unit_name: "dus", conversion_factor: 12, price_sell: 0 }, 1, 12000, 12000],
  ])("a tier priced 0 leaves %s", (_label, unit, qty, unitPrice, amount) => {
    const p = { price_sell: 1000, tiers: [{ min_qty: 0, price_per_base_unit: 0 }] };
    expect(linePrice(p, unit, qty)).toEqual({ unitPrice, amount, tier: null });
  });

  it("card price is one default sale unit, or the product price without units", () => {
    expect(cardPrice({ ...rice, units: [{ ...kg, is_default_sale: false }, { ...sack, is_default_sale: true }] })).toBe(70000);
    expect(cardPrice({ id: "x", name: "x", product_type: "jasa", price_sell: 5000 })).toBe(5000);
    expect(cardPrice({ id: "x", name: "x", product_type: "jasa", units: [] })).toBe(0);
  });

  it("a line discount is taken off whole, past 0 as the server does", () => {
    expect([lineSubtotal(10000, 1000), lineSubtotal(10000, 20000), lineSubtotal(5)]).toEqual([9000, -10000, 5]);
  });
});

describe("units", () => {
  it("named units, with a made-up base unit when none has a name", () => {
    expect(namedUnits({ id: "p", units: [{ ...kg, unit_name: "  " }, sack] })).toEqual([sack]);
    const [made] = namedUnits({ id: "p", base_unit_name: "", units: [{ ...kg, unit_name: " " }] });
    expect(made).toMatchObject({ id: "", product_id: "p", unit_name: "unit", conversion_factor: 1, is_base: true, is_default_sale: true });
    expect(namedUnits({ id: "p", base_unit_name: "ltr" })[0].unit_name).toBe("ltr");
  });

  it("default sale unit, largest unit and base quantities", () => {
    const pcs = { id: "pcs", unit_name: "pcs", conversion_factor: 1, is_base: true };
    const box = { id: "box", unit_name: "box", conversion_factor: 12 };
    const box2 = { id: "box2", unit_name: "lusin", conversion_factor: 12 };
    expect(defaultSaleUnit([box, pcs])?.id).toBe("pcs");
    expect(defaultSaleUnit([box, { ...pcs, is_base: false }])?.id).toBe("box");
    expect(defaultSaleUnit([])).toBeNull();
    expect(largestUnit([pcs, box, box2, { id: "z", unit_name: "", conversion_factor: 100 }])?.id).toBe("box");
    expect(largestUnit([{ id: "z", unit_name: " ", conversion_factor: 100 }])).toBeNull();
    expect([qtyFromBase(24, box), qtyFromBase(7, { conversion_factor: 0 })]).toEqual([2, 7]);
  });

  it("base buy price from the largest unit", () => {
    const units: Unit[] = [
      { id: "pcs", unit_name: "pcs", conversion_factor: 1, is_base: true, price_buy: 0, price_sell: 3000 },
      { id: "dus", unit_name: "dus", conversion_factor: 12, price_buy: 30000, price_sell: 40000 },
    ];
    const changed = baseBuyFromLargestUnit(units, false);
    expect(changed?.basePrice).toBe(2500);
    expect(changed?.units.map((u) => [u.price_buy, u.price_sell])).toEqual([[2500, 2500], [30000, 30000]]);
    expect(baseBuyFromLargestUnit(units, true)?.units.map((u) => u.price_sell)).toEqual([3000, 40000]);
    expect(baseBuyFromLargestUnit([{ ...units[1], price_buy: 10000, conversion_factor: 3 }, units[0]], true)?.basePrice).toBe(3333.33);
    expect(baseBuyFromLargestUnit([units[0]], false)).toBeNull();
  });
});

describe("below-cost warnings", () => {
  it("a product form warns per tier and per unit at or below cost", () => {
    const warnings = productBelowCost({
      name: "  Gula  ",
      product_type: "barang",
      price_sell: 14000,
      price_buy_base: 14000,
      units: [
        { id: "", unit_name: " kg ", conversion_factor: 1, price_sell: 0 },
        { id: "", unit_name: "karung", conversion_factor: 50, price_sell: 800000, price_buy: 650000 },
        { id: "", unit_name: "", conversion_factor: 1 },
      ],
      tiers: [
        { min_qty: 10, price_per_base_unit: 13500, label: " grosir " },
        { min_qty: 0, price_per_base_unit: 0 },
        { min_qty: 50, price_per_base_unit: 15000 },
      ],
    });
    // With tiers in force a unit's own price is not used: one kg, below every tier, sells at
    // the product price.
    expect(warnings).toEqual([
      { label: "Gula — tier grosir", sellPrice: 13500, buyPrice: 14000 },
      { label: "Gula — kg", sellPrice: 14000, buyPrice: 14000 },
    ]);
    expect(productBelowCost({ name: "", product_type: "jasa", units: [], tiers: [] })).toEqual([]);
  });

  it("an unnamed product, a tier without a label and a zero factor", () => {
    const w = productBelowCost({
      name: " ",
      product_type: "barang",
      price_sell: 100,
      price_buy_base: 100,
      units: [{ id: "", unit_name: "pcs", conversion_factor: 0 }],
      tiers: [{ min_qty: 0, price_per_base_unit: 90, label: "" }],
    });
    expect(w.map((x) => x.label)).toEqual(["Produk — tier bertingkat", "Produk — pcs"]);
  });

  it("sale lines compare the line's own price with the unit buy price", () => {
    const product: Product = { ...rice, price_buy_base: 14500, units: [kg, { ...sack, price_buy: 60000 }] };
    const line = { product_id: "beras", product_name: "Beras", product_type: "barang", unit_name: "kg", qty: 2, qty_base: 2 };
    const warnings = saleLinesBelowCost(
      [
        { ...line, unit_id: "kg", subtotal: 29000 },
        { ...line, unit_id: "s5", unit_name: "karung 5kg", qty: 1, qty_base: 5, subtotal: 70000 },
        { ...line, unit_id: "gone", unit_name: "ons", qty: 10, qty_base: 1, subtotal: 14000 },
        { ...line, unit_id: "kg", subtotal: 0, qty: 0 },
        { ...line, product_type: "jasa", unit_id: "kg", subtotal: 1 },
        { ...line, product_id: "unknown", unit_id: "kg", subtotal: 1 },
      ],
      new Map([["beras", product]]),
    );
    expect(warnings).toEqual([
      { label: "Beras (kg)", sellPrice: 14500, buyPrice: 14500 },
      { label: "Beras (ons)", sellPrice: 1400, buyPrice: 1450 },
    ]);
  });

  it("the confirmation text", () => {
    expect(belowCostText([{ label: "Beras (kg)", sellPrice: 14000, buyPrice: 14500 }])).toBe(
      "PERINGATAN — Harga jual sama atau di bawah harga beli (berpotensi rugi):\n\n" +
        "• Beras (kg): jual Rp\u00a014.000 ≤ beli Rp\u00a014.500\n\nLanjutkan?",
    );
  });
});

describe("taxBreakdown", () => {
  it.each([
    [100000, 10000, true, 11, { taxableAmount: 90000, taxAmount: 9900, total: 99900 }],
    [100000, 150000, true, 11, { taxableAmount: 0, taxAmount: 0, total: 0 }],
    [100000, 0, false, 11, { taxableAmount: 100000, taxAmount: 0, total: 100000 }],
    [100000, 0, true, 0, { taxableAmount: 100000, taxAmount: 0, total: 100000 }],
    [12345, 0, true, 10, { taxableAmount: 12345, taxAmount: 1235, total: 13580 }],
    [1004.5, 0, true, 11, { taxableAmount: 1004.5, taxAmount: 110, total: 1114.5 }],
  ])("subtotal %s, discount %s, tax %s at %s%%", (subtotal, discount, on, rate, expected) => {
    expect(taxBreakdown(subtotal, discount, on, rate)).toEqual({ subtotal, discount, ...expected });
  });
});

describe("mixedStockText", () => {
  const dusPcs = { id: "p", units: [{ id: "pcs", unit_name: "pcs", conversion_factor: 1 }, { id: "dus", unit_name: "dus", conversion_factor: 12 }] };
  it.each([
    [30, dusPcs, "2 dus 6 pcs"],
    [24, dusPcs, "2 dus"],
    [0.5, dusPcs, "0,5 pcs"],
    [0, dusPcs, "0 pcs"],
    [-3, dusPcs, "0 pcs"],
    [23.999999999, dusPcs, "2 dus"],
    [1.004, dusPcs, "1 pcs"],
    [0.001, dusPcs, "0 pcs"],
    [5, { id: "p", base_unit_name: "kg" }, "5 kg"],
    [0, { id: "p" }, "0 unit"],
    [1500, { id: "p", units: [{ id: "g", unit_name: "gram", conversion_factor: 1 }, { id: "k", unit_name: "kg", conversion_factor: 1000 }] }, "1 kg 500 gram"],
  ])("%s base units", (base, product, text) => {
    expect(mixedStockText(base, product)).toBe(text);
  });
});
