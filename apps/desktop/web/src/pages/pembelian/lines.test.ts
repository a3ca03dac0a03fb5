import { describe, expect, it } from "vitest";
import type { Unit } from "../../lib/pricing";
import {
  addGoods,
  checkEdit,
  checkEntry,
  defaultCost,
  defaultPurchaseUnit,
  entryBody,
  invalidUnitText,
  namingUnit,
  readCost,
  readQty,
  scanSuggestions,
  stockText,
  type EntryForm,
  type PurchaseLine,
} from "./lines";
import type { Goods, PurchaseDetail } from "./types";

const unit = (id: string, unit_name: string, conversion_factor: number, extra: Partial<Unit> = {}): Unit => ({
  id,
  unit_name,
  conversion_factor,
  ...extra,
});
const goods = (id: string, name: string, units: Unit[], extra: Partial<Goods> = {}): Goods => ({
  id,
  name,
  product_type: "barang",
  base_unit_name: "pcs",
  price_buy_base: 1000,
  stock_base: 30,
  units,
  ...extra,
});

const mie = goods("p1", "Mie Goreng", [unit("u1", "pcs", 1, { barcode: "899100\r" }), unit("u2", "dus", 40, { price_buy: 36000 }), unit("u3", "pak", 5)], {
  sku: "BRG-00001",
});

describe("default purchase unit and cost", () => {
  it.each([
    ["the largest unit", mie, undefined, "u2", 36000],
    ["a given unit with an id", mie, mie.units![2], "u3", 5000],
    ["the largest unit without a buy price of its own", goods("p2", "Gula", [unit("g1", "kg", 1), unit("g2", "karung", 50)]), undefined, "g2", 50000],
    ["a single unit", goods("p3", "Teh", [unit("t1", "pcs", 1, { price_buy: 0 })]), undefined, "t1", 1000],
    ["the first unit with an id when the largest has none", goods("p4", "Kopi", [unit("k1", "sachet", 1), unit("", "renteng", 10)]), undefined, "k1", 1000],
  ])("%s", (_label, product, given, unitId, cost) => {
    const chosen = defaultPurchaseUnit(product, given)!;
    expect([chosen.id, defaultCost(product, chosen)]).toEqual([unitId, cost]);
  });

  it("a product without unit ids cannot be added", () => {
    const bare = goods("p5", "Es Batu", []);
    expect(defaultPurchaseUnit(bare)).toBeNull();
    expect(addGoods([], bare, () => "k")).toBeNull();
    expect(invalidUnitText(bare)).toBe('Satuan produk "Es Batu" tidak valid');
  });

  it("adds a product once, then counts it up; another unit is its own line", () => {
    let keys = 0;
    const key = () => `k${++keys}`;
    let lines = addGoods([], mie, key)!;
    lines = addGoods(lines, mie, key)!;
    expect(lines).toEqual([{ key: "k1", product_id: "p1", product_name: "Mie Goreng", unit_id: "u2", unit_name: "dus", qty: 2, unit_cost: 36000 }]);
    lines = addGoods(lines, mie, key, mie.units![0])!;
    expect(lines.map((l) => [l.unit_name, l.qty, l.unit_cost])).toEqual([
      ["dus", 2, 36000],
      ["pcs", 1, 1000],
    ]);
    expect(namingUnit(mie).unit_name).toBe("dus");
  });

  it("shows the stock in the smallest unit", () => {
    expect(stockText(mie)).toBe("30 pcs");
    expect(stockText(goods("p6", "Beras", [unit("b2", "karung", 25), unit("b1", "kg", 0.5)], { stock_base: 3 }))).toBe("6 kg");
  });
});

describe("scan suggestions", () => {
  const many = Array.from({ length: 12 }, (_, i) => goods(`m${i}`, `Minyak ${i}`, [unit(`mu${i}`, "btl", 1)]));
  it.each([
    ["a name ignoring case", [mie, ...many], "mie go", ["p1"]],
    ["a product code", [mie, ...many], "brg-00001", ["p1"]],
    ["part of a unit barcode left with a carriage return", [mie, ...many], " 9100 ", ["p1"]],
    ["at most 10, in list order", many, "minyak", many.slice(0, 10).map((g) => g.id)],
    ["blank text", [mie], "  ", []],
  ])("%s", (_label, list, text, ids) => {
    expect(scanSuggestions(list, text).map((g) => g.id)).toEqual(ids);
  });
});

describe("entry form", () => {
  const line: PurchaseLine = { key: "k", product_id: "p1", product_name: "Mie Goreng", unit_id: "u2", unit_name: "dus", qty: 2, unit_cost: 36000 };
  const form = (over: Partial<EntryForm>): EntryForm => ({ supplierId: "s1", lines: [line], method: "tunai", downPayment: 0, ...over });

  it.each([
    [{ supplierId: "" }, "Supplier wajib diisi"],
    [{ lines: [] }, "Tambahkan minimal satu item"],
    [{ lines: [line, { ...line, key: "b", unit_id: "", product_name: "Teh" }] }, "Satuan tidak valid: Teh"],
    [{ method: "kredit" as const, downPayment: 72001 }, "Uang muka melebihi total"],
    [{ method: "kredit" as const, downPayment: 72000 }, null],
    [{ method: "tunai" as const, downPayment: 99999999 }, null],
  ])("%j: %s", (over, text) => {
    expect(checkEntry(form(over))).toBe(text);
  });

  it.each([
    ["cash sends the total whatever the down payment", { method: "tunai" as const, downPayment: 5000 }, 72000],
    ["credit sends the down payment", { method: "kredit" as const, downPayment: 20000 }, 20000],
    ["credit without one sends 0", { method: "kredit" as const, downPayment: 0 }, 0],
  ])("%s", (_label, over, paid) => {
    const body = entryBody(form(over));
    expect(body).toEqual({
      supplier_id: "s1",
      items: [{ product_id: "p1", unit_id: "u2", qty: 2, unit_cost: 36000 }],
      payment_method: over.method,
      paid_amount: paid,
    });
  });

  it.each([
    ["3", 3, 3],
    ["2.7", 2, 2.7],
    ["0", 1, 0],
    ["-4", 1, 0],
    ["", 1, 0],
    ["abc", 1, 0],
  ])("typed %j: quantity %s, cost %s", (text, qty, cost) => {
    expect([readQty(text), readCost(text)]).toEqual([qty, cost]);
  });

  it("an edit of a credit purchase may not fall below its down payment", () => {
    const purchase = { payment_method: "kredit", paid_amount: 80000, total: 90000 } as PurchaseDetail;
    expect(checkEdit(purchase, "s1", [line])).toBe("Total baru (Rp\u00a072.000) tidak boleh kurang dari uang muka (Rp\u00a080.000)");
    // Left paid above its total by an older version: an edit toward what was paid is accepted.
    expect(checkEdit({ ...purchase, total: 70000 }, "s1", [line])).toBeNull();
    expect(checkEdit({ ...purchase, payment_method: "tunai" }, "s1", [line])).toBeNull();
    expect(checkEdit(purchase, "", [line])).toBe("Supplier wajib diisi");
    expect(checkEdit(purchase, "s1", [])).toBe("Minimal 1 item");
  });
});
