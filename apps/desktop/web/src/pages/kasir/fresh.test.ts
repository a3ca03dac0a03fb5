import { describe, expect, it, vi } from "vitest";
import type { CartLine } from "../../stores/cart";
import { changeText, latestProducts, PRICES_CHANGED_TEXT, TAX_CHANGED_TEXT } from "./fresh";

describe("changeText", () => {
  const off = { tax_enabled: false, tax_rate: 11 };
  const on = { tax_enabled: true, tax_rate: 11 };
  it.each([
    ["tax switched on", off, on, 110000, 122100, TAX_CHANGED_TEXT],
    ["another rate", on, { tax_enabled: true, tax_rate: 12 }, 122100, 123200, TAX_CHANGED_TEXT],
    ["the settings came in at last", null, on, 110000, 122100, TAX_CHANGED_TEXT],
    ["a price moved, the tax stayed", on, on, 122100, 133200, PRICES_CHANGED_TEXT],
    ["nothing moved", on, on, 122100, 122100, null],
    ["a rounding speck", on, on, 0.1 + 0.2, 0.3, null],
    // A new rate on a cart that it does not change (all of it discounted away) needs no notice.
    ["the tax moved but not the total", off, on, 0, 0, null],
  ])("%s", (_label, before, after, totalBefore, totalAfter, text) => {
    expect(changeText(before, after, totalBefore, totalAfter)).toBe(text);
  });
});

describe("latestProducts", () => {
  const line = (product_id: string, more: Partial<CartLine> = {}) =>
    ({ product_id, product_name: "Mie " + product_id, product_type: "barang", unit_id: "", unit_name: "pcs", qty: 1, qty_base: 1, unit_price: 1, subtotal: 1, discount: 0, ...more }) as CartLine;

  it("reads each product once, by its code or else by its name, and keeps only the product asked for", async () => {
    const getProducts = vi.fn(async (query: Record<string, string | number>) =>
      query.barcode === "BRG-1"
        ? [{ id: "other", name: "x", product_type: "barang" }, { id: "a", name: "Mie a", product_type: "barang", price_sell: 3000 }]
        : { items: [{ id: "b", name: "Mie b", product_type: "barang", price_sell: 4000 }], total: 1 },
    );
    const found = await latestProducts([line("a", { sku: "BRG-1" }), line("a", { unit_id: "dus" }), line("b"), line("c", { sku: "BRG-9" })], getProducts);
    expect(getProducts.mock.calls.map(([q]) => q)).toEqual([{ barcode: "BRG-1" }, { page: 1, limit: 100, search: "Mie b" }, { barcode: "BRG-9" }]);
    expect([...found.keys()].sort()).toEqual(["a", "b"]);
    expect(found.get("a")?.price_sell).toBe(3000);
  });
});
