import { describe, expect, it } from "vitest";
import { categoryChoices, categoryLabel, isLowStock, listFooter, listQuery, unitLines } from "./list";
import type { Category } from "./types";

it("unit lines show set prices only; a product without units shows its base unit", () => {
  const lines = unitLines({
    id: "p",
    name: "Teh",
    product_type: "barang",
    units: [
      { id: "a", unit_name: "pcs", conversion_factor: 1, price_sell: 0, price_buy: null },
      { id: "b", unit_name: "dus", conversion_factor: 12, price_sell: 30000, price_buy: 25000 },
    ],
  });
  expect(lines).toEqual(["pcs", "dus · jual Rp\u00a030.000 · beli Rp\u00a025.000"]);
  expect(unitLines({ id: "q", name: "X", product_type: "jasa", base_unit_name: "sesi", units: [] })).toEqual(["sesi"]);
});

it.each([
  ["at the minimum", "barang", 5, 5, true],
  ["below", "barang", 2, 5, true],
  ["above", "barang", 6, 5, false],
  ["no minimum", "barang", 0, 0, false],
  ["a service", "jasa", 0, 5, false],
])("low stock %s", (_label, product_type, stock_base, min_stock_base, low) => {
  expect(isLowStock({ id: "p", name: "P", product_type, stock_base, min_stock_base })).toBe(low);
});

it.each([
  [0, 1, "Tidak ada produk"],
  [60, 1, "Menampilkan 1–25 dari 60 produk"],
  [60, 3, "Menampilkan 51–60 dari 60 produk"],
])("footer of %d rows on page %d", (total, page, text) => {
  expect(listFooter(total, page)).toBe(text);
});

it("asks with the set filters only, in the server's order", () => {
  expect(Object.entries(listQuery(2, "jasa", "  kopi ", "c1"))).toEqual([
    ["page", 2],
    ["limit", 25],
    ["product_type", "jasa"],
    ["search", "kopi"],
    ["category_id", "c1"],
  ]);
  expect(listQuery(1, "", "   ", "")).toEqual({ page: 1, limit: 25 });
});

describe("category choices", () => {
  const cats: Category[] = [
    { id: "a", name: "Sembako", for_type: "barang" },
    { id: "b", name: "Lama", for_type: "barang", is_active: false },
    { id: "c", name: "Servis", for_type: "jasa" },
    { id: "d", name: "Umum", for_type: "both" },
  ];
  it("offers active fitting ones and keeps the chosen one wherever it is", () => {
    expect(categoryChoices(cats, "barang", "").map((c) => c.id)).toEqual(["a", "d"]);
    expect(categoryChoices(cats, "barang", "b").map(categoryLabel)).toEqual(["Sembako", "Umum", "Lama (nonaktif)"]);
    expect(categoryChoices(cats, "barang", "c").map((c) => c.id)).toEqual(["a", "d", "c"]);
  });
});
