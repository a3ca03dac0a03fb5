import { describe, expect, it, vi } from "vitest";
import type { CartLine } from "../../stores/cart";
import { changeText, goneText, InOrder, latestProducts, PRICES_CHANGED_TEXT, readConflict, TAX_CHANGED_TEXT } from "./fresh";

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

  it("asks once for every product of the cart by id; one the answer lacks is not on sale", async () => {
    const getProducts = vi.fn(async (_ids: string[]) => [
      { id: "a", name: "Mie a baru", product_type: "barang", price_sell: 3000 },
      { id: "stray", name: "x", product_type: "barang" },
    ]);
    const latest = await latestProducts([line("a"), line("a", { unit_id: "dus" }), line("b")], getProducts);
    expect(getProducts.mock.calls).toEqual([[["a", "b"]]]);
    expect([...latest.entries()].map(([id, p]) => [id, p?.name ?? null])).toEqual([
      ["a", "Mie a baru"],
      ["b", null],
    ]);
  });

  it("asks nothing for an empty cart", async () => {
    const getProducts = vi.fn(async (_ids: string[]) => []);
    expect((await latestProducts([], getProducts)).size).toBe(0);
    expect(getProducts).not.toHaveBeenCalled();
  });
});

describe("the conflict of a sale the server did not store", () => {
  it.each([
    ["figures", { message: "x", tax_enabled: true, tax_rate: 11, total: 99900, unavailable: [] }, { tax_enabled: true, tax_rate: 11, total: 99900, unavailable: [] }],
    ["lines gone", { tax_enabled: false, tax_rate: 0, total: null, unavailable: ["a", 5, "b"] }, { tax_enabled: false, tax_rate: 0, total: null, unavailable: ["a", "b"] }],
    ["not an object", "Konflik", { total: null, unavailable: [] }],
  ])("%s", (_label, body, read) => expect(readConflict(body)).toEqual(read));

  it("names each gone product once, and the unit when only the unit went", () => {
    const gone = { product_id: "a", product_name: "Aqua", unit_name: "btl", unavailable: "product" } as CartLine;
    const kept = { product_id: "b", product_name: "Teh", unit_name: "btl" } as CartLine;
    const dus = { product_id: "m", product_name: "Minyak Goreng 1L", unit_name: "dus", unavailable: "unit" } as CartLine;
    expect(goneText([gone, kept, { ...gone, unit_id: "dus" }])).toBe("Produk tidak tersedia lagi: Aqua");
    expect(goneText([dus, kept])).toBe("Satuan tidak tersedia lagi: Minyak Goreng 1L (dus)");
    expect(goneText([dus, gone])).toBe("Produk tidak tersedia lagi: Aqua. Satuan tidak tersedia lagi: Minyak Goreng 1L (dus)");
    expect(goneText([kept])).toBeNull();
  });
});

describe("reads answered out of order", () => {
  /** A read that answers `value` when the test says so. */
  function later<T>(value: T) {
    let answer = () => {};
    const promise = new Promise<T>((resolve) => (answer = () => resolve(value)));
    return { promise, answer };
  }

  it("an answer that comes after a later one was taken is dropped; one before it is taken", async () => {
    const reads = new InOrder();
    const [minute, sale, next] = [later("old prices"), later("prices of now"), later("newest")];
    const taken: ({ value: string } | null)[] = [];
    const done = [minute, sale, next].map((r) => reads.read(() => r.promise).then((v) => void taken.push(v)));
    // The read asked last answers first, and the one of the minute after the sale's.
    sale.answer();
    await done[1];
    minute.answer();
    await done[0];
    expect(taken).toEqual([{ value: "prices of now" }, null]);
    next.answer();
    await done[2];
    expect(taken.at(-1)).toEqual({ value: "newest" });
  });

  it("a failed read takes nothing: an older answer after it still counts", async () => {
    const reads = new InOrder();
    const old = later("old");
    const first = reads.read(() => old.promise);
    await expect(reads.read(() => Promise.reject(new Error("lost")))).rejects.toThrow("lost");
    old.answer();
    expect(await first).toEqual({ value: "old" });
  });
});
