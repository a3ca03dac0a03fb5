import { describe, expect, it } from "vitest";
import type { PaymentMethod } from "./payment";
import { cashText, couldBeCash, whatWasTyped, type TypedInput } from "./typed";

const CASH: PaymentMethod = { id: "tunai", name: "Tunai" };
const QRIS: PaymentMethod = { id: "qris", name: "QRIS" };
const CREDIT: PaymentMethod = { id: "kredit", name: "Kredit", is_credit: true };
const voucher = { name: "Voucher Pulsa 20rb" };
const gula = { name: "Gula" };
const kopiko = { name: "Permen Kopiko" };
const token = { name: "Token Listrik 100rb" };
const before = { before: true } as const;

type P = { name: string };
const read = (input: Partial<TypedInput<P>> & { text: string }) => whatWasTyped<P>({ total: 15500, method: CASH, ...input });

describe("what a text typed into the payment's amount is", () => {
  it.each<[string, Partial<TypedInput<P>> & { text: string }, ReturnType<typeof read>]>([
    // Both a product's code and cash that pays: asked, naming both.
    ["a round figure that is a voucher's barcode", { text: "20000", product: voucher }, { kind: "ask", product: voucher, code: "20000", amount: 20000, kept: before }],
    ["a code that is the total to the rupiah", { text: "15550", product: gula, total: 15550 }, { kind: "ask", product: gula, code: "15550", amount: 15550, kept: before }],
    ["a code one largest note above the total", { text: "115500", product: gula }, { kind: "ask", product: gula, code: "115500", amount: 115500, kept: before }],
    ["the same by another method that takes the total or more", { text: "20000", product: voucher, method: QRIS }, { kind: "ask", product: voucher, code: "20000", amount: 20000, kept: before }],
    ["a down payment within the total", { text: "20000", product: voucher, method: CREDIT, total: 50000 }, { kind: "ask", product: voucher, code: "20000", amount: 20000, kept: before }],
    // A code that could not be the cash paid: the product.
    ["an EAN-8 far above the total", { text: "89912345", product: kopiko }, { kind: "scan", product: kopiko, code: "89912345", kept: before }],
    ["a shop code of six digits, no whole number of Rp 100", { text: "250001", product: gula }, { kind: "scan", product: gula, code: "250001", kept: before }],
    ["a round code more than the largest note above the total", { text: "115600", product: gula }, { kind: "scan", product: gula, code: "115600", kept: before }],
    ["a 12-digit barcode", { text: "899300300001", product: gula }, { kind: "scan", product: gula, code: "899300300001", kept: before }],
    ["a code with letters", { text: "BRG-00001", product: gula }, { kind: "scan", product: gula, code: "BRG-00001", kept: before }],
    ["a code with a leading zero", { text: "0012345", product: gula }, { kind: "scan", product: gula, code: "0012345", kept: before }],
    // Could be cash but paying nothing: the amount, which the payment refuses, said to be the product's code too.
    ["a product's figure short of the total", { text: "100000", product: token, total: 210000 }, { kind: "alsoCode", product: token, code: "100000", kept: before }],
    ["a product's figure as a down payment above the total", { text: "60000", product: voucher, method: CREDIT, total: 50000 }, { kind: "alsoCode", product: voucher, code: "60000", kept: before }],
    // No product's code: a figure is the amount, anything else a code not found.
    ["a round figure", { text: "25000" }, { kind: "amount" }],
    ["a figure short of the total (the payment says so)", { text: "2500" }, { kind: "amount" }],
    ["a figure with its thousands typed by the 000 key", { text: "100000" }, { kind: "amount" }],
    ["nothing", { text: "" }, { kind: "amount" }],
    ["a negative down payment (the payment refuses it)", { text: "-5", method: CREDIT }, { kind: "amount" }],
    ["an unknown 13-digit barcode", { text: "8990000000009" }, { kind: "unknown", code: "8990000000009", kept: before }],
    ["an unknown code with a leading zero", { text: "012345678905" }, { kind: "unknown", code: "012345678905", kept: before }],
    // A code scanned after the cashier typed: the fast stretch at the end.
    ["a scan after a typed amount", { text: "500008991001", tail: "8991001", tailProduct: gula }, { kind: "scan", product: gula, code: "8991001", kept: { text: "50000" } }],
    ["an unknown scan after a typed amount", { text: "50000012345678905", tail: "012345678905" }, { kind: "unknown", code: "012345678905", kept: { text: "50000" } }],
    ["a fast stretch after one slow key, no cash as a whole", { text: "58991001", tail: "8991001", tailProduct: gula }, { kind: "scan", product: gula, code: "8991001", kept: { text: "5" } }],
    ["a fast stretch after one slow key that pays as a whole", { text: "52000", tail: "2000", tailProduct: voucher }, { kind: "ask", product: voucher, code: "2000", amount: 52000, kept: { text: "5" } }],
    ["the whole text's own product comes first", { text: "899300300001", tail: "300001", product: gula, tailProduct: voucher }, { kind: "scan", product: gula, code: "899300300001", kept: before }],
  ])("%s", (_label, input, expected) => {
    expect(read(input)).toEqual(expected);
  });

  it.each<[string, number, boolean]>([
    ["15500", 15500, true],
    ["15550", 15550, true],
    ["20000", 15500, true],
    ["115500", 15500, true],
    ["115600", 15500, false],
    ["250001", 15500, false],
    ["15550", 15500, false],
    ["89912345", 15500, false],
    ["1500.5", 1000, false],
    ["100000", 210000, true],
    ["0", 15500, true],
    ["020000", 15500, false],
  ])("%s could be the cash for a total of %d: %s", (text, total, expected) => {
    expect(couldBeCash(text, total)).toBe(expected);
  });

  it("cash is written as cash is: a plain figure without a leading zero, at most Rp 100.000.000.000", () => {
    expect(["0", "20000", "1500.5", "100000000000", " 20000 "].map(cashText)).toEqual([true, true, true, true, true]);
    expect(["100000000001", "899300300001", "020000", "-2", "2e4", "Rp20000", ""].map(cashText)).toEqual([false, false, false, false, false, false, false]);
  });
});
