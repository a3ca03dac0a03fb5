import { describe, expect, it } from "vitest";
import {
  afterUnitDeleted,
  baseUnitRow,
  belowCostWarnings,
  defaultFormValues,
  deriveBasePrices,
  formFromProduct,
  formProblem,
  formReducer,
  newPresetNames,
  newUnitRow,
  productBody,
  profitText,
  type FormAction,
  type ProductFormValues,
  type UnitFormRow,
} from "./form";
import type { Category } from "./types";

const categories: Category[] = [
  { id: "goods", name: "Sembako", for_type: "barang" },
  { id: "both", name: "Umum", for_type: "both" },
  { id: "svc", name: "Servis", for_type: "jasa" },
];

const run = (v: ProductFormValues, ...actions: FormAction[]) => actions.reduce(formReducer, v);
const row = (unit_name: string, patch: Partial<UnitFormRow> = {}): UnitFormRow => ({ ...newUnitRow(), unit_name, ...patch });

describe("type switch", () => {
  it.each([
    ["goods to service", "barang", "pcs", "jasa", "unit"],
    ["service back to goods", "jasa", "unit", "barang", "pcs"],
    ["service to goods keeps a unit of its own", "jasa", "sesi", "barang", "sesi"],
    ["goods to service replaces any unit", "barang", "kg", "jasa", "unit"],
    ["the same type keeps the unit", "barang", "kg", "barang", "kg"],
    ["the same type fills a blank unit", "jasa", "", "jasa", "unit"],
  ] as const)("%s", (_label, from, base, to, expected) => {
    const v = { ...defaultFormValues(), product_type: from, base_unit_name: base };
    const next = run(v, { type: "productType", value: to, categories });
    expect([next.product_type, next.base_unit_name]).toEqual([to, expected]);
    expect(next.units).toBe(v.units);
  });

  it.each([
    ["goods", "jasa", ""],
    ["both", "jasa", "both"],
    ["svc", "barang", ""],
    ["unknown", "jasa", "unknown"],
  ])("category %s on a switch to %s becomes %j", (category_id, to, expected) => {
    const v = { ...defaultFormValues(), category_id, product_type: to === "jasa" ? ("barang" as const) : ("jasa" as const) };
    expect(run(v, { type: "productType", value: to as "barang" | "jasa", categories }).category_id).toBe(expected);
  });
});

describe("base unit binding", () => {
  it("the base field renames the base rows, and renaming the base row sets the base field", () => {
    const v = { ...defaultFormValues(), units: [baseUnitRow(), row("dus", { conversion_factor: 12 })] };
    const renamed = run(v, { type: "baseUnit", name: "botol" });
    expect(renamed.units.map((u) => u.unit_name)).toEqual(["botol", "dus"]);
    const back = run(renamed, { type: "unit", index: 0, patch: { unit_name: "kaleng" } });
    expect([back.base_unit_name, back.units[0].unit_name]).toEqual(["kaleng", "kaleng"]);
    const other = run(back, { type: "unit", index: 1, patch: { unit_name: "karton" } });
    expect(other.base_unit_name).toBe("kaleng");
  });
});

describe("body", () => {
  const goods = (patch: Partial<ProductFormValues>): ProductFormValues => ({ ...defaultFormValues(), name: "  Teh  ", ...patch });

  it("unit rows ' Dus', 'dus' and a blank one go as one Dus; empty fields are left out", () => {
    const v = goods({
      units: [baseUnitRow(), row(" Dus", { conversion_factor: 12, price_sell: 30000, barcode: " 899 " }), row("dus"), row("   ")],
    });
    const body = productBody(v, false);
    expect(body.units).toEqual([
      { unit_name: "pcs", conversion_factor: 1, is_base: true, is_default_sale: true },
      { unit_name: "Dus", conversion_factor: 12, is_base: false, is_default_sale: false, barcode: "899", price_sell: 30000 },
    ]);
    expect(body).toMatchObject({ name: "Teh", product_type: "barang", base_unit_name: "pcs", stock_base: 0 });
    expect(body).not.toHaveProperty("sku");
    expect(body).not.toHaveProperty("category_id");
  });

  it("a zero-price tier between two is dropped and the others are numbered 0 and 1", () => {
    const v = goods({
      tiers: [
        { min_qty: 10, price_per_base_unit: 900, label: " Grosir ", sort_order: 0 },
        { min_qty: 20, price_per_base_unit: 0, label: "", sort_order: 1 },
        { min_qty: 50, max_qty: 99, price_per_base_unit: 800, label: "", sort_order: 2 },
      ],
    });
    expect(productBody(v, false).tiers).toEqual([
      { min_qty: 10, price_per_base_unit: 900, label: "Grosir", sort_order: 0 },
      { min_qty: 50, max_qty: 99, price_per_base_unit: 800, sort_order: 1 },
    ]);
  });

  it("a service sends neither units nor tiers, and its trimmed unit", () => {
    const v = goods({ product_type: "jasa", base_unit_name: " sesi ", tiers: [{ min_qty: 1, price_per_base_unit: 5, label: "", sort_order: 0 }] });
    const body = productBody(v, false);
    expect(body).not.toHaveProperty("units");
    expect(body).not.toHaveProperty("tiers");
    expect(body.base_unit_name).toBe("sesi");
  });

  it("an edit sends no stock figure; a new product sends its opening stock", () => {
    const v = goods({ stock_base: 12, id: undefined } as Partial<ProductFormValues>);
    expect(productBody(v, true)).not.toHaveProperty("stock_base");
    expect(productBody(v, false).stock_base).toBe(12);
  });
});

it.each([
  [1000, 1250, "+25%"],
  [1000, 900, "-10%"],
  [0, 900, "—"],
  [-5, 900, "—"],
  [1000, 1000, "0%"],
  [3, 4, "+33,3%"],
  [1000, 999.99, "0%"],
  [100, 2600, "+2.500%"],
])("profit of buy %d and sell %d is %s", (buy, sell, text) => {
  expect(profitText(buy, sell)).toBe(text);
});

describe("save checks", () => {
  it.each([
    [{ name: "  " }, "Nama produk wajib diisi."],
    [{ name: "Teh", units: [row(" "), row("")] }, "Minimal satu satuan wajib diisi."],
    [{ name: "Servis", product_type: "jasa" as const, base_unit_name: " ", units: [] }, "Satuan jasa wajib diisi."],
    [{ name: "Teh" }, null],
  ])("%j gives %j", (patch, problem) => {
    expect(formProblem({ ...defaultFormValues(), ...patch })).toBe(problem);
  });

  it("adds to the presets only unit names new to them, once each", () => {
    const v = { ...defaultFormValues(), base_unit_name: "Botol", units: [row("Botol", { is_base: true }), row("PCS"), row(" karton "), row("Karton")] };
    expect(newPresetNames(v, ["pcs", "dus"])).toEqual(["Botol", "karton"]);
  });

  it("warns when the default unit sells at or below its cost", () => {
    const v = { ...defaultFormValues(), name: "Gula", price_buy_base: 10000, price_sell: 9000 };
    expect(belowCostWarnings(v, null).map((w) => w.label)).toEqual(["Gula — pcs"]);
    expect(belowCostWarnings({ ...v, price_sell: 12000 }, "p1")).toEqual([]);
    expect(belowCostWarnings({ ...v, product_type: "jasa" }, null)).toEqual([]);
  });
});

describe("Hitung Harga Satuan Dasar", () => {
  const v: ProductFormValues = {
    ...defaultFormValues(),
    units: [baseUnitRow(), row("dus", { conversion_factor: 12, price_buy: 30000 })],
  };

  it("takes the base buy price from the largest unit; without sell prices every row sells at its buy price", () => {
    const next = deriveBasePrices(v)!;
    expect(next.units.map((u) => [u.price_buy, u.price_sell])).toEqual([
      [2500, 2500],
      [30000, 30000],
    ]);
    expect([next.price_buy_base, next.price_sell]).toEqual([2500, 2500]);
  });

  it("keeps sell prices already filled", () => {
    const withSell = { ...v, price_sell: 3000, units: [v.units[0], { ...v.units[1], price_sell: 33000 }] };
    const next = deriveBasePrices(withSell)!;
    expect(next.units.map((u) => u.price_sell)).toEqual([0, 33000]);
    expect([next.price_buy_base, next.price_sell]).toEqual([2500, 3000]);
  });

  it("does nothing without a buy price", () => {
    expect(deriveBasePrices({ ...v, units: [baseUnitRow(), row("dus", { conversion_factor: 12 })] })).toBeNull();
  });
});

describe("loading a record", () => {
  it("cleans its units, keeps priced tiers, and fills a service's missing unit", () => {
    const form = formFromProduct({
      id: "p",
      name: "Teh",
      product_type: "barang",
      base_unit_name: "pcs",
      units: [
        { id: "u1", unit_name: "pcs", conversion_factor: 1, is_base: true, is_default_sale: true, price_sell: null, barcode: null },
        { id: "u2", unit_name: " Dus ", conversion_factor: 12, price_sell: 30000 },
        { id: "u3", unit_name: "dus", conversion_factor: 10 },
      ],
      tiers: [
        { min_qty: 5, price_per_base_unit: 0, label: null },
        { min_qty: 10, max_qty: null, price_per_base_unit: 2400, label: null, sort_order: 1 },
      ],
    });
    expect(form.units.map((u) => [u.id, u.unit_name, u.price_sell, u.barcode])).toEqual([
      ["u1", "pcs", 0, ""],
      ["u2", "Dus", 30000, ""],
    ]);
    expect(form.tiers).toEqual([{ min_qty: 10, max_qty: undefined, price_per_base_unit: 2400, label: "", sort_order: 1 }]);

    const service = formFromProduct({ id: "s", name: "Servis", product_type: "jasa", base_unit_name: null, units: [] });
    expect([service.base_unit_name, service.units]).toEqual(["unit", [baseUnitRow()]]);
  });
});

describe("after a saved unit is deleted", () => {
  const rows: UnitFormRow[] = [
    { ...baseUnitRow(), id: "u1", price_sell: 1500 },
    row("dus", { id: "u2", conversion_factor: 12 }),
    row("Dus", { id: "u3", conversion_factor: 24, price_sell: 99 }),
    row("karton", { conversion_factor: 48 }),
  ];

  it("keeps the other rows' unsaved edits; the deleted and the merged-away rows leave", () => {
    const server = [
      { id: "u1", unit_name: "pcs", conversion_factor: 1, price_sell: 1000 },
      { id: "u3", unit_name: "Dus", conversion_factor: 24 },
      { id: "u9", unit_name: "pak", conversion_factor: 6 },
    ];
    const next = afterUnitDeleted(rows, "u2", server);
    expect(next.map((r) => [r.id, r.unit_name, r.price_sell])).toEqual([
      ["u1", "pcs", 1500],
      ["u3", "Dus", 99],
      [undefined, "karton", 0],
      ["u9", "pak", 0],
    ]);
  });

  it("removes only that row when the product is gone from the catalogue", () => {
    expect(afterUnitDeleted(rows, "u2", null).map((r) => r.unit_name)).toEqual(["pcs", "Dus", "karton"]);
  });
});
