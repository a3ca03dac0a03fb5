import { describe, expect, it, vi } from "vitest";
import type { Product } from "../../lib/pricing";
import type { CartLine } from "../../stores/cart";
import { amountAfterChoosing, amountBox, bigChange, cartBelowCost, dialogPayment, FOLLOWS_TOTAL, quickCash, readAmount, type Amount } from "./payment";

const tunai = { id: "tunai", name: "Tunai" };
const transfer = { id: "transfer", name: "Transfer" };
const kredit = { id: "kredit", name: "Kredit", is_credit: true };
const tempo = { id: "tempo", name: "Tempo", is_credit: true };

describe("the amount sent", () => {
  it("quick cash sends exactly the total", () => {
    expect(quickCash(47500)).toEqual({ payment_method: "tunai", paid_amount: 47500 });
  });

  it.each([
    ["cash with change", tunai, "50000", true, { payment_method: "tunai", paid_amount: 50000 }],
    ["cash of exactly the total", tunai, "47500", false, { payment_method: "tunai", paid_amount: 47500 }],
    ["cash short of the total is refused", tunai, "40000", false, { refused: "Jumlah bayar kurang dari total" }],
    ["transfer short of the total is refused", transfer, "1", false, { refused: "Jumlah bayar kurang dari total" }],
    ["transfer with an empty amount sends the total", transfer, "", false, { payment_method: "transfer", paid_amount: 47500 }],
    ["cash of 0 sends the total", tunai, "0", false, { payment_method: "tunai", paid_amount: 47500 }],
    ["cash that is not a number sends the total", tunai, "50.000,-", false, { payment_method: "tunai", paid_amount: 47500 }],
    ["a negative cash amount sends the total", tunai, "-5", false, { payment_method: "tunai", paid_amount: 47500 }],
    ["credit with no down payment", kredit, "", true, { payment_method: "kredit", paid_amount: 0 }],
    ["credit with a text that is not a number", kredit, "abc", true, { payment_method: "kredit", paid_amount: 0 }],
    ["credit with a down payment", kredit, " 10000 ", true, { payment_method: "kredit", paid_amount: 10000 }],
    ["credit paid in full", tempo, "47500", true, { payment_method: "tempo", paid_amount: 47500 }],
    ["credit above the total is refused", kredit, "47501", true, { refused: "Uang muka melebihi total" }],
    ["a negative down payment is refused", tempo, "-1", true, { refused: "Uang muka tidak valid" }],
    ["credit without a customer is refused first", kredit, "-1", false, { refused: "Pilih pelanggan untuk pembayaran kredit" }],
    ["an id of kredit is credit without the flag", { id: "kredit", name: "K" }, "", false, { refused: "Pilih pelanggan untuk pembayaran kredit" }],
  ])("%s", (_label, method, text, hasCustomer, sent) => {
    expect(dialogPayment(method, text, 47500, hasCustomer)).toEqual(sent);
  });

  it("a rounding speck of the summed total is no shortfall", () => {
    expect(dialogPayment(tunai, "0.3", 0.1 + 0.2, false)).toEqual({ payment_method: "tunai", paid_amount: 0.3 });
  });

  it.each([
    ["50000", 50000],
    ["1500.5", 1500.5],
    [".5", 0.5],
    ["-2", -2],
    ["", null],
    ["1e3", null],
    ["0x10", null],
    ["50.000,00", null],
  ])("reads %j as %s", (text, n) => expect(readAmount(text)).toBe(n));
});

describe("the amount box", () => {
  it.each([
    [tunai, "50000", { label: "Uang Kembali", value: 2500 }],
    [tunai, "47500", { label: "Uang Kembali", value: 0 }],
    [tunai, "40000", { label: "Kurang Bayar", value: 7500 }],
    [tunai, "", null],
    [transfer, "50000", null],
    [kredit, "10000", { label: "Sisa Piutang", value: 37500 }],
    [kredit, "60000", { label: "Sisa Piutang", value: 0 }],
    [kredit, "0", null],
  ])("%s with %j", (method, text, box) => expect(amountBox(method, text, 47500)).toEqual(box));
});

describe("the below-cost check before a sale", () => {
  const product = (id: string, buy: number): Product => ({
    id,
    name: id,
    product_type: "barang",
    price_buy_base: buy,
    units: [{ id: id + "-pcs", unit_name: "pcs", conversion_factor: 1 }],
  });
  const line = (id: string, subtotal: number, type = "barang", buy?: number): CartLine => ({
    product_id: id,
    product_name: id,
    product_type: type,
    unit_id: id + "-pcs",
    unit_name: "pcs",
    qty: 1,
    qty_base: 1,
    unit_price: subtotal,
    subtotal,
    discount: 0,
    ...(buy === undefined ? {} : { source: { price_buy_base: buy, units: product(id, buy).units } }),
  });

  it("takes the buy prices the lines were priced with and fetches nothing", async () => {
    const fetch = vi.fn(async () => new Map<string, Product | null>());
    const warnings = await cartBelowCost([line("a", 900, "barang", 1000), line("b", 1500, "barang", 1000), line("jasa", 1, "jasa")], fetch);
    expect(warnings.map((w) => w.label)).toEqual(["a (pcs)"]);
    expect(fetch).not.toHaveBeenCalled();
  });

  it("fetches once the goods lines a parked cart brought back unread", async () => {
    const fetch = vi.fn(async (lines: CartLine[]) => new Map<string, Product | null>(lines.map((l) => [l.product_id, l.product_id === "c" ? null : product(l.product_id, 2000)])));
    const warnings = await cartBelowCost([line("a", 900, "barang", 1000), line("b", 2000), line("c", 3500)], fetch);
    expect(fetch.mock.calls.map(([lines]) => lines.map((l) => l.product_id))).toEqual([["b", "c"]]);
    // b is at its buy price; c is no longer on sale and has none.
    expect(warnings.map((w) => [w.label, w.sellPrice, w.buyPrice])).toEqual([
      ["a (pcs)", 900, 1000],
      ["b (pcs)", 2000, 2000],
    ]);
  });
});

describe("a big change asks for a second Enter", () => {
  it.each([
    ["a barcode scanned as cash", tunai, "89912345", 15500, 89896845],
    ["a UPC-A code", tunai, "012345678905", 15500, 12345663405],
    ["transfer too", transfer, "5000000", 100000, 4900000],
    // The shop code 250001 in the amount of a 15.500 sale.
    ["a six-digit shop code", tunai, "250001", 15500, 234501],
    ["change above the total but not above the largest note", tunai, "150000", 60000, null],
    ["change of a note on a small sale", tunai, "100000", 15500, null],
    ["change above the largest note but not above the total", tunai, "350000", 200000, null],
    ["no change", tunai, "15500", 15500, null],
    ["credit never", kredit, "89912345", 15500, null],
    ["no number", tunai, "abc", 15500, null],
  ])("%s", (_label, method, text, total, change) => {
    expect(bigChange(method, text, total)?.change ?? null).toBe(change);
  });

  it("another amount, method or total is another question", () => {
    const keys = [bigChange(tunai, "5000000", 1000), bigChange(tunai, "5000001", 1000), bigChange(transfer, "5000000", 1000), bigChange(tunai, "5000000", 2000)].map((b) => b?.key);
    expect(new Set(keys).size).toBe(4);
  });
});

describe("the amount once a method is chosen", () => {
  const typed = (text: string): Amount => ({ typed: true, text });
  it.each([
    ["credit starts at 0", true, FOLLOWS_TOTAL, typed("0")],
    ["credit over a typed amount", true, typed("50000"), typed("0")],
    ["an amount following the total goes on following it", false, FOLLOWS_TOTAL, FOLLOWS_TOTAL],
    ["an empty amount follows the total", false, typed(" "), FOLLOWS_TOTAL],
    ["0 follows the total", false, typed("0"), FOLLOWS_TOTAL],
    ["a typed amount stays", false, typed("50000"), typed("50000")],
  ] as const)("%s", (_label, credit, amount, after) => {
    expect(amountAfterChoosing(credit, amount)).toEqual(after);
  });
});
