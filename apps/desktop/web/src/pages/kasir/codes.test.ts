import { describe, expect, it } from "vitest";
import { choiceRows, holdersOf } from "./codes";
import type { TillProduct } from "./types";

const unit = (id: string, unit_name: string, factor: number, price: number, barcode?: string) => ({
  id,
  unit_name,
  conversion_factor: factor,
  price_sell: price,
  barcode,
  is_base: factor === 1,
  is_default_sale: factor === 1,
});
const product = (id: string, name: string, units: ReturnType<typeof unit>[], sku?: string): TillProduct => ({
  id,
  name,
  sku,
  product_type: "barang",
  base_unit_name: "pcs",
  price_sell: units[0].price_sell,
  units,
});

const gulaku = product("p1", "Gula Pasir Gulaku", [unit("g1", "pcs", 1, 17000, "8992002000024"), unit("g2", "dus", 20, 330000, "8992002000031")], "GUL-01");
const curah = product("p2", "Gula Pasir Curah 1kg", [unit("c1", "pcs", 1, 16000, "8992002000024")]);
const kopi = product("p3", "Kopi", [unit("k1", "pcs", 1, 2000), unit("k2", "renteng", 10, 19000, "10000 ")], "KOP-001");
const twice = product("p4", "Teh", [unit("t1", "pcs", 1, 3000, "777\r"), unit("t2", "pak", 5, 14000, "777")]);

describe("the products and units a code names", () => {
  it.each<[string, TillProduct[], string, string[]]>([
    ["one unit's barcode", [gulaku], "8992002000031", ["Gula Pasir Gulaku dus"]],
    ["a product's own code: its default unit", [kopi], "KOP-001", ["Kopi -"]],
    ["a barcode two products hold: both, the cashier picks", [gulaku, curah], "8992002000024", ["Gula Pasir Gulaku pcs", "Gula Pasir Curah 1kg pcs"]],
    ["one product's code and another's unit barcode", [kopi, product("p5", "Sabun", [unit("s1", "pcs", 1, 4000)], "10000")], "10000", ["Kopi renteng", "Sabun -"]],
    ["two units of one product with one barcode", [twice], "777", ["Teh pcs", "Teh pak"]],
    ["a product listed twice is one", [curah, curah], "8992002000024", ["Gula Pasir Curah 1kg pcs"]],
    ["nothing listed", [], "123", []],
  ])("%s", (_label, list, code, expected) => {
    expect(holdersOf(list, code).map((h) => `${h.product.name} ${h.unit?.unit_name ?? "-"}`)).toEqual(expected);
  });

  it("a choice is labelled by unit within one product, else by product and unit, with the price of one", () => {
    expect(choiceRows(holdersOf([gulaku, curah], "8992002000024")).map((r) => [r.label, r.price])).toEqual([
      ["Gula Pasir Gulaku — pcs", 17000],
      ["Gula Pasir Curah 1kg — pcs", 16000],
    ]);
    expect(choiceRows(holdersOf([twice], "777")).map((r) => [r.label, r.price])).toEqual([
      ["pcs", 3000],
      ["pak", 14000],
    ]);
  });
});
