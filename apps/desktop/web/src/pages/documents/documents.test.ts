import { describe, expect, it, vi } from "vitest";
import { paymentProofText, receiptOptionsFromSettings } from "../../lib/receipt";
import {
  canPay,
  checkPaymentEdit,
  debtPage,
  downPaymentOf,
  editDate,
  editedPaidAt,
  findDebt,
  newPaidAt,
  paidBefore,
  paymentProof,
  receiptPaidAt,
  type Debt,
  type DebtPayment,
} from "./debtRules";
import { fetchComplete, INCOMPLETE_TEXT } from "./fetchDocument";
import {
  debtStatusLabel,
  debtStatusVariant,
  purchaseStatusLabel,
  purchaseStatusVariant,
  refundChoices,
  saleStatusLabel,
  saleStatusVariant,
} from "./labels";
import { bringsAllBack, cashRefundOf, checkReturn, moneyPlaces, raisedByOwn, returnedShare, returnItems, returnTotal, returnValue, type ReturnableLine } from "./returnRules";

describe("status labels", () => {
  it.each([
    ["tunai", "paid", "Lunas", "success"],
    ["tunai", "partial", "Sebagian", "warning"],
    ["qris", "unpaid", "Belum bayar", "danger"],
    ["transfer", "refunded", "refunded", "warning"],
    ["kredit", "paid", "Kredit (lunas)", "success"],
    ["kredit", "partial", "Kredit (sebagian)", "warning"],
    ["kredit", "unpaid", "Kredit (belum lunas)", "danger"],
    ["kredit", "overdue", "Kredit (belum lunas)", "warning"],
  ])("a %s sale that is %s reads %s", (method, status, label, variant) => {
    expect([saleStatusLabel(method, status), saleStatusVariant(status)]).toEqual([label, variant]);
  });

  it.each([
    ["paid", "Lunas", "default"],
    ["partial", "Sebagian", "warning"],
    ["unpaid", "Belum bayar", "danger"],
    ["void", "void", "danger"],
  ])("a purchase that is %s reads %s", (status, label, variant) => {
    expect([purchaseStatusLabel(status), purchaseStatusVariant(status)]).toEqual([label, variant]);
  });

  it.each([
    ["paid", "Lunas", "Lunas", "success"],
    ["partial", "Sebagian", "Sebagian", "warning"],
    ["unpaid", "Belum lunas", "Belum bayar", "danger"],
    ["overdue", "Jatuh tempo", "Jatuh tempo", "danger"],
    ["other", "other", "other", "warning"],
  ])("a debt that is %s", (status, receivable, payable, variant) => {
    expect([debtStatusLabel("receivable", status), debtStatusLabel("payable", status), debtStatusVariant(status)]).toEqual([
      receivable,
      payable,
      variant,
    ]);
  });

  it("offers reducing the receivable only as a refund of a credit sale", () => {
    expect(refundChoices("tunai").map((c) => c.label)).toEqual(["Tunai", "Transfer", "QRIS"]);
    expect(refundChoices("kredit").map((c) => [c.id, c.label])).toContainEqual(["kredit", "Kurangi piutang"]);
  });
});

describe("complete document", () => {
  const items = [{ id: "l1" }];
  it.each([
    ["the document asked for", { id: "s1", invoice_no: "JL-1", items }, true],
    ["another document", { id: "s2", invoice_no: "JL-2", items }, false],
    ["an empty invoice number", { id: "s1", invoice_no: "", items }, false],
    ["lines that are not a list", { id: "s1", invoice_no: "JL-1", items: null }, false],
    ["a bare success object", { success: true }, false],
    ["a success object with the id", { success: true, id: "s1" }, false],
    ["nothing", null, false],
  ])("%s", async (_label, reply, whole) => {
    const get = vi.fn(async () => reply);
    const result = fetchComplete(get, "s1");
    if (whole) await expect(result).resolves.toBe(reply);
    else await expect(result).rejects.toThrow(INCOMPLETE_TEXT);
    expect(get).toHaveBeenCalledWith("s1");
  });
});

const line = (itemId: string, done: number, returned: number, subtotal: number): ReturnableLine => ({
  itemId,
  product_name: `Produk ${itemId}`,
  unit_name: "pcs",
  qty_done: done,
  qty_returned: returned,
  qty_returnable: Math.max(0, done - returned),
  subtotal,
});

describe("return quantities", () => {
  const lines = [line("a", 4, 3, 40000), line("b", 3, 0, 15000)];

  it("totals the share of each line's subtotal", () => {
    expect(returnTotal(lines, { a: 1, b: 2 })).toBe(20000);
    expect(returnTotal(lines, { a: 0.5 })).toBe(5000);
    expect(returnTotal([line("z", 0, 0, 100)], { z: 1 })).toBe(0);
    expect(returnTotal(lines, { a: -1 })).toBe(0);
  });

  it.each([
    [{}, "Isi qty retur minimal satu item"],
    [{ a: 0, b: 0 }, "Isi qty retur minimal satu item"],
    [{ a: 1.00005 }, null],
    [{ a: 1.0002 }, "Qty retur Produk a melebihi sisa"],
    [{ a: 2, b: 9 }, "Qty retur Produk a melebihi sisa"],
    [{ a: 1, b: 3 }, null],
  ])("quantities %j: %s", (qty, text) => {
    expect(checkReturn(lines, qty)).toBe(text);
  });

  it("sends the lines with a quantity in table order under the kind's key", () => {
    expect(returnItems(lines, { b: 2, a: 0.5 }, "purchase_item_id")).toEqual([
      { purchase_item_id: "a", qty: 0.5 },
      { purchase_item_id: "b", qty: 2 },
    ]);
  });

  it("a return being changed offers its own quantities again", () => {
    // Sold 2 and 3; this return holds 2 of a, another return the third of b.
    const fully = [line("a", 2, 2, 20000), line("b", 3, 3, 30000), line("c", 1, 0, 5000)];
    expect(raisedByOwn(fully, { a: 2 }).map((l) => [l.itemId, l.qty_returnable])).toEqual([
      ["a", 2],
      ["c", 1],
    ]);
    expect(raisedByOwn([line("a", 2, 2, 1)], {})).toEqual([]);
  });
});

describe("what a return gives back", () => {
  // 10 x 150 with 100 off the receipt: the sale took 1.400 for 1.500 of lines.
  const doc = { payment_method: "tunai", subtotal: 1500, total: 1400, paid_amount: 1400 };
  it.each([
    ["half of it", 750, 0, false, 700],
    ["a third, rounded to the rupiah", 500, 0, false, 467],
    // Two thirds are 933 in all: the second third what the first did not take.
    ["the second third", 1000, 467, false, 466],
    ["the rest takes what the others left", 1500, 933, true, 467],
    ["never past what the others left", 750, 1500, false, 0],
  ])("%s", (_what, returned, others, whole, value) => {
    expect(returnValue(doc, returned, others, whole)).toBe(value);
  });

  it("pieces are each within a rupiah of their share and add up to the total", () => {
    // 20 x 100 with 187 off at 11 %: 2.012 in all, 100,6 a piece.
    const sale = { payment_method: "tunai", subtotal: 2000, total: 2012, paid_amount: 2012 };
    let given = 0;
    for (let k = 1; k <= 20; k++) {
      const value = returnValue(sale, 100 * k, given, k === 20);
      expect(Math.abs(value - 100.6)).toBeLessThanOrEqual(1);
      given += value;
    }
    expect(given).toBe(2012);
  });

  it("a document carrying cents is returned in cents, without residue", () => {
    const purchase = { payment_method: "tunai", subtotal: 2003.98, total: 2003.98, paid_amount: 0 };
    expect(moneyPlaces(2003.98)).toBe(2);
    expect(moneyPlaces(2012)).toBe(0);
    expect(returnValue(purchase, 1001.99, 0, false)).toBe(1001.99);
    expect(returnValue(purchase, 2003.98, 1001.99, true)).toBe(1001.99);
  });

  it("the returns' share counts every returned line up to what was sold", () => {
    // 1 of a (10.000) and 1 of b (5.000) returned before; this return adds 1 of b.
    const lines = [line("a", 4, 1, 40000), line("b", 3, 1, 15000)];
    expect(returnedShare(lines, { b: 1 })).toBe(20000);
    // A return being changed no longer counts what it held itself.
    expect(returnedShare(lines, { a: 2 }, { a: 1 })).toBe(25000);
  });

  it("knows when the return brings the last of the invoice back", () => {
    const lines = [line("a", 4, 3, 40000), line("b", 3, 0, 15000)];
    expect(bringsAllBack(lines, { a: 1, b: 3 })).toBe(true);
    expect(bringsAllBack(lines, { a: 1, b: 2 })).toBe(false);
    // A return being changed: what it held itself is in the returned figure.
    expect(bringsAllBack(lines, { a: 3, b: 3 }, { a: 2 })).toBe(true);
  });
});

describe("cash back on a credit return", () => {
  // A credit sale of 51.000 with 49.000 down: what is still owed is 2.000.
  const sale = { payment_method: "kredit", subtotal: 51000, total: 51000, paid_amount: 49000 };

  it.each([
    ["a return within what is owed", 2000, 0, 0],
    ["8.000 back of 2.000 owed", 8000, 0, 6000],
    ["after 3.000 returned elsewhere", 1000, 3000, 2000],
  ])("%s", (_what, value, others, back) => {
    expect(cashRefundOf(sale, others, value)).toBe(back);
  });

  it("a changed return hands back only what is kept past what is then owed", () => {
    // It took 8.000 back and refunded 6.000, leaving 43.000 kept; taking 5.000 back keeps it.
    expect(cashRefundOf({ ...sale, paid_amount: 43000 }, 0, 5000)).toBe(0);
    expect(cashRefundOf({ ...sale, paid_amount: 43000 }, 0, 9000)).toBe(1000);
  });

  it("a document paid at once hands the whole value back when the return refunds in cash", () => {
    const cash = { ...sale, payment_method: "tunai" };
    expect(cashRefundOf(cash, 0, 8000, "tunai")).toBe(8000);
    expect(cashRefundOf(cash, 0, 8000, "qris")).toBe(0);
    // A purchase return names no refund: a cash purchase's money comes back in cash.
    expect(cashRefundOf(cash, 0, 8000)).toBe(8000);
    expect(cashRefundOf({ ...sale, payment_method: "transfer" }, 0, 8000)).toBe(0);
  });
});

describe("paid before a payment", () => {
  const pay = (id: string, amount: number, paid_at: string): DebtPayment => ({ id, amount, payment_method: "tunai", paid_at });
  // Listed out of order on purpose: the earliest payment counts first.
  const three = [pay("p3", 100000, "2024-03-07 12:00:00"), pay("p1", 100000, "2024-03-05 12:00:00"), pay("p2", 100000, "2024-03-06 09:00:00")];
  const options = receiptOptionsFromSettings({ receipt_paper_width: "58" }, "Rina");
  const proof = (paidAmount: number, payments: DebtPayment[], id: string) => {
    const debt = { invoice_no: "JL-1", amount: 300000, paid_amount: paidAmount };
    const before = paidBefore(debt, payments, id);
    const amount = payments.find((p) => p.id === id)!.amount;
    const record = paymentProof({ title: "BUKTI PELUNASAN PIUTANG", partyLabel: "Pelanggan" }, debt, "Bu Sri", {
      amount,
      paidBefore: before,
      method: "tunai",
      paidAt: "2024-03-07 12:00:00",
    });
    const lines = paymentProofText(record, options).split("\n");
    return { before, record, paidOff: lines.some((l) => l.trim() === "LUNAS") };
  };

  it("without a down payment: the payments before it", () => {
    const results = ["p1", "p2", "p3"].map((id) => proof(300000, three, id));
    expect(results.map((r) => r.before)).toEqual([0, 100000, 200000]);
    expect(results.map((r) => r.record.remaining)).toEqual([200000, 100000, 0]);
    expect(results.map((r) => r.paidOff)).toEqual([false, false, true]);
  });

  it("with a down payment of 50000: it counts as paid before the first payment", () => {
    const payments = [pay("p1", 100000, "2024-03-05 12:00:00"), pay("p2", 150000, "2024-03-06 12:00:00")];
    const results = ["p1", "p2"].map((id) => proof(300000, payments, id));
    expect(results.map((r) => r.before)).toEqual([50000, 150000]);
    expect(results.map((r) => r.record.paid_after)).toEqual([150000, 300000]);
    expect(results.map((r) => r.paidOff)).toEqual([false, true]);
  });
});

describe("payment dialogs", () => {
  it.each([
    ["10000", true],
    ["0.5", true],
    ["", false],
    ["0", false],
    ["-1", false],
    ["abc", false],
  ])("an amount of %j can be paid: %s", (text, ok) => {
    expect(canPay(text)).toBe(ok);
  });

  it("the down payment is what the debt holds beyond its payments", () => {
    const p = (id: string, amount: number) => ({ id, amount, payment_method: "tunai", paid_at: "2024-03-05" });
    expect([downPaymentOf({ paid_amount: 49000 }, []), downPaymentOf({ paid_amount: 60000 }, [p("a", 11000)]), downPaymentOf({ paid_amount: 11000 }, [p("a", 11000)])]).toEqual([49000, 49000, 0]);
    expect(downPaymentOf({ paid_amount: 0.3 + 0.6 }, [p("a", 0.9)])).toBe(0);
  });

  it("an edit starts from the stored day, else today, and checks date then amount", () => {
    const today = new Date(2024, 6, 9);
    expect([editDate("2024-03-05 12:00:00", today), editDate("2024-03-05", today), editDate("2024-03", today), editDate(null, today)]).toEqual([
      "2024-03-05",
      "2024-03-05",
      "2024-07-09",
      "2024-07-09",
    ]);
    expect([checkPaymentEdit("", ""), checkPaymentEdit("2024-03-05", ""), checkPaymentEdit("2024-03-05", "0"), checkPaymentEdit("2024-03-05", "5")]).toEqual([
      "Tanggal bayar wajib",
      "Jumlah harus lebih dari 0",
      "Jumlah harus lebih dari 0",
      null,
    ]);
  });

  it("a new payment's receipt takes the server's time, else the sent day alone", () => {
    expect([receiptPaidAt({ paid_at: "2024-03-05 06:02:11" }, "2024-03-05"), receiptPaidAt({}, "2024-03-05"), receiptPaidAt(null, "2024-03-05")]).toEqual([
      "2024-03-05 06:02:11",
      "2024-03-05",
      "2024-03-05",
    ]);
  });

  it("a payment for today leaves its time to the server; another day goes alone; an edit keeps its time while its day stays", () => {
    const today = new Date(2024, 6, 9, 13, 0);
    expect([newPaidAt("2024-07-09", today), newPaidAt("2024-07-08", today)]).toEqual([{}, { paid_at: "2024-07-08" }]);
    expect([editedPaidAt("2024-07-09 06:02:11", "2024-07-09"), editedPaidAt("2024-07-09 06:02:11", "2024-07-10"), editedPaidAt("2024-07-01", "2024-07-01"), editedPaidAt(null, "2024-07-01")]).toEqual([
      "2024-07-09 06:02:11",
      "2024-07-10",
      "2024-07-01",
      "2024-07-01",
    ]);
  });
});

describe("a payment's debt beyond the page shown", () => {
  // 5 debts whose numbers all hold "JL-1", served 2 a page.
  const debts: Debt[] = ["JL-1", "JL-10", "JL-11", "JL-12", "JL-13"].map((no, i) => ({ id: `d${i}`, invoice_no: no, amount: 1, paid_amount: 0, due_date: null, status: "unpaid" }));
  const serve = (pages: number[]) => async (page: number, search: string) => {
    pages.push(page);
    const hits = debts.filter((d) => d.invoice_no.includes(search));
    return debtPage({ items: hits.slice((page - 1) * 2, page * 2), total: hits.length, page, limit: 2 });
  };

  it.each([
    ["on the first page", "d1", "JL-1", [1]],
    ["on a later page", "d4", "JL-1", [1, 2, 3]],
    ["on no page: every page once", "gone", "JL-1", [1, 2, 3]],
    ["for a number nobody holds", "d0", "JL-9", [1]],
  ])("%s", async (_label, id, number, asked) => {
    const pages: number[] = [];
    const found = await findDebt(serve(pages), id, number);
    expect(found?.id).toBe(debts.some((d) => d.id === id && d.invoice_no.includes(number)) ? id : undefined);
    expect(pages).toEqual(asked);
  });
});
