import { describe, expect, it } from "vitest";
import type { Unit } from "../../lib/pricing";
import { addProduct, checkEdit, editBody, linesFromDetail, mergeSource, preview, priceLine, readQty, saleTaxRate, searchMatches, storedFigures, type EditForm } from "./edit";
import type { EditProduct, SaleDetail } from "./types";

const unit = (id: string, unit_name: string, conversion_factor: number, extra: Partial<Unit> = {}): Unit => ({
  id,
  unit_name,
  conversion_factor,
  ...extra,
});
const kopi: EditProduct = {
  id: "p1",
  name: "Kopi Sachet",
  sku: "BRG-00007",
  product_type: "barang",
  price_sell: 2000,
  units: [unit("u1", "sachet", 1, { is_base: true, is_default_sale: true, barcode: "8990001" }), unit("u2", "renteng", 10, { price_sell: 18000 })],
  // Ten sachets or more at 1500 each.
  tiers: [
    { min_qty: 1, max_qty: 9, price_per_base_unit: 2000, sort_order: 0 },
    { min_qty: 10, max_qty: null, price_per_base_unit: 1500, sort_order: 1 },
  ],
};
const teh: EditProduct = { id: "p2", name: "Teh Botol", product_type: "barang", price_sell: 5000, units: [] };

const sale = (over: Partial<SaleDetail> = {}): SaleDetail => ({
  id: "s1",
  invoice_no: "JL-20240305101010",
  created_at: "2024-03-05 03:10:10",
  created_by_name: "Rina",
  customer_id: "c1",
  customer_name: "Bu Sri",
  payment_method: "kredit",
  payment_status: "partial",
  due_date: "2024-04-04",
  paid_amount: 10000,
  subtotal: 20000,
  discount: 0,
  tax_amount: 0,
  total: 20000,
  change_amount: 0,
  items: [
    { id: "l1", product_id: "p1", product_name: "Kopi Sachet", unit_id: "u1", unit_name: "sachet", qty: 4, unit_price: 2000, subtotal: 8000, discount: 500 },
    { id: "l2", product_id: "p2", product_name: "Teh Botol", unit_id: null, unit_name: "pcs", qty: 2, unit_price: 5000, subtotal: 10000 },
  ],
  ...over,
});

describe("sale edit lines", () => {
  it("takes the stored lines with an empty unit id and no discount as such", () => {
    const lines = linesFromDetail(sale());
    expect(lines.map((l) => [l.key, l.unit_id, l.discount, l.product_type])).toEqual([
      ["l1", "u1", 500, "barang"],
      ["l2", "", 0, "barang"],
    ]);
  });

  it("prices a line by its unit and tier, in the default unit when its unit is gone, and not at all when unknown", () => {
    const source = mergeSource(new Map(), [kopi]);
    const [l1, l2] = linesFromDetail(sale());
    expect(priceLine(l1, source)).toEqual({ unitPrice: 2000, amount: 7500 });
    expect(priceLine({ ...l1, qty: 10, discount: 0 }, source)).toEqual({ unitPrice: 1500, amount: 15000 });
    expect(priceLine({ ...l1, unit_id: "u2", qty: 1, discount: 0 }, source)).toEqual({ unitPrice: 15000, amount: 15000 });
    expect(priceLine({ ...l1, unit_id: "gone" }, source)?.unitPrice).toBe(2000);
    expect(priceLine(l2, source)).toBeNull();
  });

  it("the same product and unit added twice is one line of 2; the made-up base unit counts as base", () => {
    let n = 0;
    const key = () => `new${++n}`;
    let lines = addProduct([], kopi, kopi.units![1], key);
    lines = addProduct(lines, kopi, kopi.units![1], key);
    expect(lines.map((l) => [l.key, l.unit_name, l.qty, l.discount])).toEqual([["new1", "renteng", 2, 0]]);
    const stored = linesFromDetail(sale());
    const more = addProduct(stored, teh, { id: "", unit_name: "pcs", conversion_factor: 1 }, key);
    expect(more.map((l) => l.qty)).toEqual([4, 3]);
  });

  it.each([
    ["3", 3],
    ["2.7", 2],
    ["1", 1],
    ["0", null],
    ["-2", null],
    ["", null],
    ["x", null],
  ])("a typed quantity %j reads %s", (text, qty) => {
    expect(readQty(text)).toBe(qty);
  });

  it("searches name and code ignoring case and unit barcodes as typed", () => {
    expect(searchMatches([kopi, teh], "KOPI").map((p) => p.id)).toEqual(["p1"]);
    expect(searchMatches([kopi, teh], "brg-00007").map((p) => p.id)).toEqual(["p1"]);
    expect(searchMatches([kopi, teh], "0001").map((p) => p.id)).toEqual(["p1"]);
    const many = Array.from({ length: 9 }, (_, i) => ({ ...teh, id: `t${i}` }));
    expect(searchMatches(many, "teh")).toHaveLength(8);
  });
});

describe("sale edit checks", () => {
  const source = mergeSource(new Map(), [kopi, teh]);
  const form = (over: Partial<EditForm> = {}): EditForm => ({ lines: linesFromDetail(sale()), customerId: "c1", dueDate: "2024-04-04", discount: 0, ...over });

  it.each([
    ["no lines", {}, { lines: [] }, "Minimal 1 item"],
    ["a credit sale without a customer", {}, { customerId: "" }, "Pelanggan wajib untuk penjualan kredit"],
    ["a credit sale without a due date", {}, { dueDate: "" }, "Jatuh tempo wajib untuk penjualan kredit"],
    ["a credit sale below what was paid", { paid_amount: 17501 }, {}, "Total baru (Rp\u00a017.500) tidak boleh kurang dari sudah dibayar (Rp\u00a017.501)"],
    ["a credit sale at what was paid", { paid_amount: 17500 }, {}, null],
    ["a credit sale left paid above its total, edited up toward what was paid", { paid_amount: 20000, total: 15000 }, {}, null],
    ["a credit sale left paid above its total, edited down", { paid_amount: 20000, total: 17600 }, {}, "Total baru (Rp\u00a017.500) tidak boleh kurang dari sudah dibayar (Rp\u00a020.000)"],
    ["a cash sale needs neither customer nor due date", { payment_method: "tunai", paid_amount: 99999 }, { customerId: "", dueDate: "" }, null],
  ])("%s", (_label, saleOver, formOver, text) => {
    const f = form(formOver);
    expect(checkEdit(sale(saleOver), f, preview(f.lines, source, f.discount, 0))).toBe(text);
  });

  it("a line whose product is not in the price source skips the paid check and leaves the preview", () => {
    const partial = mergeSource(new Map(), [kopi]);
    const f = form();
    const totals = preview(f.lines, partial, 0, 0);
    expect([totals.subtotal, totals.complete]).toEqual([7500, false]);
    expect(checkEdit(sale({ paid_amount: 17500 }), f, totals)).toBeNull();
  });

  it("the preview taxes the subtotal after the receipt discount at the sale's own rate", () => {
    const f = form();
    expect(preview(f.lines, source, 1500, 11)).toMatchObject({ subtotal: 17500, taxableAmount: 16000, taxAmount: 1760, total: 17760, complete: true });
    // Made at 11 % with tax switched off since, or made without tax with tax on since.
    expect(saleTaxRate(sale({ tax_rate: 11 }), { tax_enabled: false, tax_rate: 11 })).toBe(11);
    expect(saleTaxRate(sale({ tax_rate: 0 }), { tax_enabled: true, tax_rate: 11 })).toBe(0);
    expect(saleTaxRate(sale(), { tax_enabled: true, tax_rate: 12 })).toBe(12);
  });

  it("a sale with returns sends only its customer and due date, and shows what it stored", () => {
    const returned = sale({ has_returns: true, discount: 1000, subtotal: 18000, tax_amount: 1870, total: 18870 });
    expect(editBody(returned, form({ discount: 5, lines: [] }))).toEqual({ customer_id: "c1", due_date: "2024-04-04" });
    expect(checkEdit(returned, form({ lines: [] }), storedFigures(returned))).toBeNull();
    expect(checkEdit(returned, form({ customerId: "" }), storedFigures(returned))).toBe("Pelanggan wajib untuk penjualan kredit");
    const cash = sale({ has_returns: true, payment_method: "tunai" });
    expect(checkEdit(cash, form({ customerId: "" }), storedFigures(cash))).toBe("Tidak ada data untuk diubah");
    expect(storedFigures(returned)).toMatchObject({ subtotal: 18000, discount: 1000, taxAmount: 1870, total: 18870 });
  });

  it("sends the customer only when chosen and the due date only for a credit sale", () => {
    const lines = linesFromDetail(sale());
    expect(editBody(sale({ payment_method: "tunai" }), form({ customerId: "" }))).toEqual({
      discount: 0,
      items: [
        { product_id: "p1", unit_id: "u1", qty: 4, discount: 500 },
        { product_id: "p2", qty: 2, discount: 0 },
      ],
    });
    expect(editBody(sale(), { lines, customerId: "c2", dueDate: "2024-05-01", discount: 250 })).toMatchObject({
      customer_id: "c2",
      due_date: "2024-05-01",
      discount: 250,
    });
  });
});
