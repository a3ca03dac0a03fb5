import { afterEach, describe, expect, it } from "vitest";
import {
  cleanText,
  paymentProofText,
  printSaleReceipt,
  purchaseNoteInput,
  purchaseNoteText,
  purchaseReturnNoteText,
  receiptAmount,
  receiptOptionsFromSettings,
  saleReceiptText,
  saleReturnNoteText,
  wrapText,
  type ReceiptOptions,
} from "./receipt";

const opts = (paperWidth: "58" | "80", more: Partial<ReceiptOptions> = {}): ReceiptOptions => ({
  storeName: "Toko Maju",
  storeAddress: "Jl. Merdeka 1",
  cashierName: "Sari",
  paperWidth,
  footerText: "Terima kasih",
  printerName: "",
  ...more,
});
const WIDTHS = [
  ["58", 32],
  ["80", 42],
] as const;

// Local time is fixed so the date-time texts are known.
process.env.TZ = "Asia/Jakarta";
const STAMP = "2024-05-01 07:30:00"; // UTC: 14:30 in Jakarta
const WHEN = "01/05/2024 14:30";

const sale = {
  invoice_no: "JL-20240501073000",
  created_at: STAMP,
  payment_method: "tunai",
  customer_name: null,
  items: [{ qty: 2, product_name: "Kopi", unit_price: 12500, subtotal: 25000 }],
  subtotal: 25000,
  discount: 0,
  tax_amount: 0,
  total: 25000,
  paid_amount: 30000,
  change_amount: 5000,
};

const centre = (t: string, w: number) => " ".repeat(Math.floor((w - t.length) / 2)) + t;
const pad = (l: string, r: string, w: number) => l + " ".repeat(w - l.length - r.length) + r;
const controlFree = (text: string) => !/[\u0000-\u0009\u000b-\u001f\u007f-\u009f]/.test(text);

/** Every line within W, unless it is a two-column line whose right part alone exceeds W - 2. */
function expectWithin(text: string, width: number, allowed: string[] = []) {
  expect(controlFree(text)).toBe(true);
  for (const line of text.split("\n")) {
    if (Array.from(line).length > width) expect(allowed.some((right) => line.endsWith(" " + right))).toBe(true);
  }
}

describe("line forms", () => {
  it.each([
    [25000, "25.000"],
    [1234567.5, "1.234.568"],
    [2.5, "3"],
    [-2.5, "-2"],
    [-15000, "-15.000"],
    [0, "0"],
    [null, "0"],
  ])("receipt amount of %s is %s", (n, text) => expect(receiptAmount(n)).toBe(text));

  it.each(WIDTHS)("TOTAL 25.000 on %s mm fills the width exactly", (paper, w) => {
    const lines = saleReceiptText(sale, opts(paper)).split("\n");
    expect(lines).toContain("TOTAL" + " ".repeat(w - 11) + "25.000");
  });

  it("control characters go, a tab becomes a blank, the joining line feed stays", () => {
    expect(cleanText("A\tB\u0000C\u001b@\nD\r\u007f\u0085\u009fE")).toBe("A BC@DE");
    const text = saleReceiptText(
      {
        ...sale,
        customer_name: "Bu\u001bSri",
        items: [{ qty: 1, product_name: "Teh\tmanis\n\u001bp", unit_price: 5000, subtotal: 5000 }],
      },
      opts("58", { storeName: "\u001b@Toko", cashierName: "Sa\u0007ri", footerText: "Sampai\u000cjumpa\r\nlagi" }),
    );
    expect(controlFree(text)).toBe(true);
    expect(text.split("\n")).toEqual(expect.arrayContaining([centre("@Toko", 32), "Kasir:Sari Tunai BuSri", pad("1x Teh manisp", "5.000", 32)]));
    expect(text.endsWith(`\n${centre("Sampaijumpa", 32)}\n${centre("lagi", 32)}`)).toBe(true);
  });
});

describe("header and footer", () => {
  const headOf = (more: Partial<ReceiptOptions>) => saleReceiptText(sale, opts("58", more)).split("\n").slice(0, 3);
  it.each([
    ["absent name prints Kelvarind", { storeName: undefined, storeAddress: "" }, [centre("Kelvarind", 32), "-".repeat(32), "JL-20240501073000"]],
    ["blank name prints no store line", { storeName: "   ", storeAddress: "  Jl. A-1  " }, [centre("Jl. A-1", 32), "-".repeat(32), "JL-20240501073000"]],
    ["blank name and address print neither nor the rule", { storeName: " ", storeAddress: " " }, ["JL-20240501073000", WHEN, "Kasir:Sari Tunai"]],
    ["a name of 40 characters without blanks goes on over a second line", { storeName: "X".repeat(40), storeAddress: null }, ["X".repeat(32), centre("X".repeat(8), 32), "-".repeat(32)]],
  ])("%s", (_label, more, head) => expect(headOf(more)).toEqual(head));

  const footOf = (footerText: string) => saleReceiptText(sale, opts("80", { footerText })).split("\n").slice(-4);
  it.each([
    ["blanks only", "   ", [pad("Bayar", "30.000", 42), pad("Kembali", "5.000", 42), "-".repeat(42), centre("Terima kasih", 42)]],
    ["three lines, the middle empty", "Salam\r\n\r\n  Sampai jumpa ", ["-".repeat(42), centre("Salam", 42), "", centre("Sampai jumpa", 42)]],
  ])("footer of %s", (_label, footer, tail) => expect(footOf(footer)).toEqual(tail));
});

describe("long texts wrap over as many lines as they need", () => {
  const ADDRESS = "Jl. Pahlawan Revolusi No. 12, Kel. Pondok Bambu, Kec. Duren Sawit, Jakarta Timur 13430";
  const FOOTER = "Barang yang sudah dibeli tidak dapat ditukar atau dikembalikan tanpa struk ini";
  const NOTE = "kemasan penyok saat pengiriman, dikembalikan ke pemasok hari Senin berikutnya";
  const words = (text: string) => text.split(/\s+/).filter(Boolean).join(" ");
  const between = (lines: string[], from: number, to: number) => words(lines.slice(from, to).join(" "));
  const isRule = (line: string) => /^-+$/.test(line);
  const noteLines = (l: string[]) => {
    const from = l.findIndex((x) => x.startsWith("Catatan: "));
    return l.slice(from, l.findIndex((x, i) => i > from && isRule(x)));
  };
  // [case, receipt text, the section's lines, the text they must hold, centred]
  const cases: [string, (paper: "58" | "80") => string, (lines: string[]) => string[], string, boolean][] = [
    ["store address", (paper) => saleReceiptText(sale, opts(paper, { storeAddress: ADDRESS })), (l) => l.slice(1, l.indexOf(l.find((x) => /^-+$/.test(x))!)), ADDRESS, true],
    ["footer", (paper) => saleReceiptText(sale, opts(paper, { footerText: FOOTER })), (l) => l.slice(l.lastIndexOf(l.find((x) => /^-+$/.test(x))!) + 1), FOOTER, true],
    [
      "return note",
      (paper) => saleReturnNoteText({ return_no: "RT-1", sale_invoice_no: "JL-1", created_at: STAMP, refund_method: "tunai", total: 1000, note: NOTE, items: [] }, opts(paper)),
      noteLines,
      "Catatan: " + NOTE,
      false,
    ],
    [
      "purchase return note",
      (paper) => purchaseReturnNoteText({ return_no: "RT-2", purchase_invoice_no: "BL-1", created_at: STAMP, total: 1000, note: NOTE, items: [] }, opts(paper)),
      noteLines,
      "Catatan: " + NOTE,
      false,
    ],
  ];
  for (const [paper, width] of WIDTHS) {
    it.each(cases)(`%s on ${paper} mm: every word kept, no line over ${width}`, (_label, build, section, source, centred) => {
      const text = build(paper);
      const lines = section(text.split("\n"));
      expect(lines.length).toBeGreaterThan(1);
      expect(between(lines, 0, lines.length)).toBe(words(source));
      for (const line of lines) {
        expect(Array.from(line).length).toBeLessThanOrEqual(width);
        if (centred) expect(line).toBe(centre(line.trim(), width));
        else expect(line).toBe(line.trimStart());
      }
      expectWithin(text, width);
    });
  }

  it("the address on 58 mm, line by line", () => {
    const lines = saleReceiptText(sale, opts("58", { storeAddress: ADDRESS })).split("\n").slice(1, 4);
    expect(lines).toEqual([centre("Jl. Pahlawan Revolusi No. 12,", 32), centre("Kel. Pondok Bambu, Kec. Duren", 32), centre("Sawit, Jakarta Timur 13430", 32)]);
  });

  it.each([
    ["fits: inner blanks kept", "a  b", 4, ["a  b"]],
    ["breaks at blanks", "aa bb cc", 5, ["aa bb", "cc"]],
    ["a word longer than the line is split", "abcdefgh ij", 3, ["abc", "def", "gh", "ij"]],
    ["counts characters, not UTF-16 units", "😀😀😀 x", 3, ["😀😀😀", "x"]],
    ["blanks only over the width", "      ", 3, [""]],
  ])("wrapText: %s", (_label, text, width, out) => expect(wrapText(text, width)).toEqual(out));
});

describe("sale receipt", () => {
  it.each(WIDTHS)("cash on %s mm: the whole layout", (paper, w) => {
    const row = (l: string, r: string) => pad(l, r, w);
    const text = saleReceiptText({ ...sale, discount: 1000, tax_amount: 2640, total: 26640 }, opts(paper));
    const number = w === 42 ? [row("JL-20240501073000", WHEN)] : ["JL-20240501073000", WHEN];
    expect(text.split("\n")).toEqual([
      centre("Toko Maju", w),
      centre("Jl. Merdeka 1", w),
      "-".repeat(w),
      ...number,
      "Kasir:Sari Tunai",
      "-".repeat(w),
      row("2x Kopi", "25.000"),
      "-".repeat(w),
      row("Subtotal", "25.000"),
      row("Diskon", "-1.000"),
      row("PPN", "2.640"),
      row("TOTAL", "26.640"),
      row("Bayar", "30.000"),
      row("Kembali", "5.000"),
      "-".repeat(w),
      centre("Terima kasih", w),
    ]);
  });

  it.each(WIDTHS)("the tax on %s mm names the sale's own rate", (paper, w) => {
    const taxed = { ...sale, tax_amount: 2750, total: 27750 };
    expect(saleReceiptText({ ...taxed, tax_rate: 11 }, opts(paper)).split("\n")).toContain(pad("PPN (11%)", "2.750", w));
    // A rate worked out from an older sale's figures is not one to print.
    expect(saleReceiptText({ ...taxed, tax_rate: 10.98901 }, opts(paper)).split("\n")).toContain(pad("PPN", "2.750", w));
  });

  it.each(WIDTHS)("a long name on %s mm takes two lines with the unit price", (paper, w) => {
    const name = "Minyak Goreng Sania Pouch 2L Extra"; // 34 characters: too long beside the amount on both papers
    const lines = saleReceiptText({ ...sale, items: [{ qty: 2, product_name: name, unit_price: 12500, subtotal: 25000 }] }, opts(paper)).split("\n");
    const at = lines.indexOf(("2x " + name).slice(0, w));
    expect(at).toBeGreaterThan(0);
    expect(lines[at + 1]).toBe("  @12.500" + " ".repeat(w - 15) + "25.000");
  });

  it("a 38-character name on 58 mm: its first 32 characters, then the unit price line", () => {
    const name = "N".repeat(38);
    const lines = saleReceiptText({ ...sale, items: [{ qty: 2, product_name: name, unit_price: 12500, subtotal: 25000 }] }, opts("58")).split("\n");
    expect(lines).toContain("2x " + "N".repeat(29));
    expect(lines).toContain("  @12.500" + " ".repeat(17) + "25.000");
  });

  it.each([
    ["cash with change 0: no Kembali", { change_amount: 0, paid_amount: 25000 }, ["Bayar"], ["Kembali", "Subtotal"]],
    ["credit paid in full: no Piutang", { payment_method: "kredit", paid_amount: 25000, change_amount: 0 }, ["Dibayar", "Kredit"], ["Piutang", "Bayar "]],
    ["credit with a down payment", { payment_method: "kredit", paid_amount: 5000, customer_name: "Bu Sri" }, ["Piutang", "Kasir:Sari Kredit Bu Sri"], ["Kembali"]],
    ["gopay prints its id", { payment_method: "gopay" }, ["Kasir:Sari gopay"], []],
    ["no lines", { items: [] }, ["(kosong)"], []],
    ["missing numbers count as 0", { items: undefined, total: undefined, paid_amount: undefined, change_amount: undefined }, ["(kosong)"], ["Kembali"]],
  ])("%s", (_label, change, has, hasNot) => {
    const text = saleReceiptText({ ...sale, ...change }, opts("80"));
    for (const t of has) expect(text).toContain(t);
    for (const t of hasNot) expect(text).not.toContain(t);
    expectWithin(text, 42);
  });

  it("without a cashier the info line starts with the method", () => {
    expect(saleReceiptText(sale, opts("58", { cashierName: "  " })).split("\n")).toContain("Tunai");
  });

  it.each(WIDTHS)("a document number longer than the width is never cut on %s mm", (paper, w) => {
    const number = "JL-" + "9".repeat(w);
    const lines = saleReceiptText({ ...sale, invoice_no: number }, opts(paper)).split("\n");
    expect(lines.slice(3, 5)).toEqual([number, WHEN]);
    expectWithin(lines.filter((l) => l !== number).join("\n"), w);
  });

  it("an info line longer than the width goes on over the next lines", () => {
    const lines = saleReceiptText({ ...sale, customer_name: "C".repeat(60) }, opts("58")).split("\n");
    expect(lines.slice(lines.indexOf("Kasir:Sari Tunai"), lines.indexOf("Kasir:Sari Tunai") + 3)).toEqual(["Kasir:Sari Tunai", "C".repeat(32), "C".repeat(28)]);
  });

  it("a huge line amount: only the allowed over-long line", () => {
    const amount = 10 ** 40;
    const text = saleReceiptText({ ...sale, items: [{ qty: 1, product_name: "Emas", unit_price: amount, subtotal: amount }], total: amount }, opts("58"));
    expectWithin(text, 32, [receiptAmount(amount)]);
  });
});

describe("other layouts", () => {
  const items = [
    { product_name: "Gula Pasir", unit_name: "karung", qty: 1.5, unit_cost: 600000, unit_price: 650000, subtotal: 900000 },
    { product_name: "Tepung Terigu Segitiga Biru Premium", unit_name: "dus", qty: 2, unit_cost: 100000, unit_price: 110000, subtotal: 200000 },
  ];

  it.each(WIDTHS)("purchase note on %s mm", (paper, w) => {
    const base = { invoice_no: "BL-20240501073000", created_at: STAMP, supplier_name: "CV Sumber", items, total: 1100000 };
    const cash = purchaseNoteText({ ...base, payment_method: "tunai", paid_amount: 1100000 }, opts(paper)).split("\n");
    expect(cash.slice(3, 4)).toEqual([" ".repeat(Math.floor((w - 14) / 2)) + "NOTA PEMBELIAN"]);
    expect(cash).toContain("Sari Tunai CV Sumber");
    expect(cash).toContain("1.5 karung Gula Pasir" + " ".repeat(w - 28) + "900.000");
    expect(cash).toContain("  @100.000" + " ".repeat(w - 17) + "200.000");
    expect(cash.join("\n")).not.toContain("Sisa hutang");
    const creditText = purchaseNoteText({ ...base, payment_method: "kredit", paid_amount: 100000 }, opts(paper));
    expect(creditText.split("\n")).toEqual(expect.arrayContaining(["Dibayar" + " ".repeat(w - 14) + "100.000", "Sisa hutang" + " ".repeat(w - 20) + "1.000.000"]));
    expectWithin(creditText, w);
  });

  it("purchase note input: the purchase's own method, a missing line list is empty", () => {
    expect(purchaseNoteInput({ payment_method: "transfer", invoice_no: "BL-1" })).toMatchObject({ payment_method: "transfer", invoice_no: "BL-1", items: [] });
    expect(purchaseNoteInput({ payment_method: "kredit", items: items })).toMatchObject({ payment_method: "kredit", items });
  });

  it.each(WIDTHS)("payment proof on %s mm: Sisa, else LUNAS; the previous payment is not printed", (paper, w) => {
    const proof = {
      title: "BUKTI PELUNASAN PIUTANG",
      invoice_no: "JL-20240501073000",
      party_label: "Pelanggan",
      party_name: "Bu Sri",
      payment_amount: 50000,
      total_amount: 150000,
      paid_before: 12345,
      paid_after: 62345,
      remaining: 87655,
      payment_method: "transfer",
      paid_at: STAMP,
    };
    const open = paymentProofText(proof, opts(paper));
    expect(open.split("\n")).toEqual(
      expect.arrayContaining(["Pelanggan: Bu Sri", "Dibayar sekarang" + " ".repeat(w - 22) + "50.000", "Sisa" + " ".repeat(w - 10) + "87.655", "Metode" + " ".repeat(w - 14) + "Transfer"]),
    );
    expect(open).not.toContain("12.345");
    const paid = paymentProofText({ ...proof, remaining: 0 }, opts(paper)).split("\n");
    expect(paid).toContain(" ".repeat(Math.floor((w - 5) / 2)) + "LUNAS");
    expect(paid.some((l) => l.startsWith("Sisa"))).toBe(false);
    expectWithin(open, w);
  });

  it.each(WIDTHS)("sale return note on %s mm", (paper, w) => {
    const text = saleReturnNoteText(
      { return_no: "RT-20240501073000", sale_invoice_no: "JL-20240430010203", created_at: STAMP, customer_name: "Bu Sri", refund_method: "kredit", total: 1100000, note: "  rusak \t kemasan ", items },
      opts(paper),
    );
    const lines = text.split("\n");
    expect(lines).toEqual(
      expect.arrayContaining(["Invoice asal" + " ".repeat(w - 29) + "JL-20240430010203", "Sari Kurangi piutang Bu Sri", "  @110.000" + " ".repeat(w - 17) + "200.000", "Catatan: rusak   kemasan"]),
    );
    expect(lines.some((l) => l.startsWith("TOTAL RETUR") && l.endsWith("1.100.000"))).toBe(true);
    expect(text).not.toContain("PPN");
    expectWithin(text, w);
    // A return of a taxed sale says the tax within what it gives back.
    const taxed = saleReturnNoteText({ refund_method: "tunai", total: 41070, tax_amount: 4070, items }, opts(paper)).split("\n");
    expect(taxed).toContain("Termasuk PPN" + " ".repeat(w - 17) + "4.070");
    expect(saleReturnNoteText({ refund_method: "ewallet", note: "   " }, opts(paper))).not.toContain("Catatan");
    expect(saleReturnNoteText({ refund_method: "ewallet" }, opts(paper))).toContain("Sari ewallet");
  });

  it.each(WIDTHS)("purchase return note on %s mm: no method in the info line", (paper, w) => {
    const text = purchaseReturnNoteText(
      { return_no: "RT-20240501073000", purchase_invoice_no: "BL-20240430010203", created_at: STAMP, supplier_name: "CV Sumber", total: 200000, items: items.slice(1) },
      opts(paper),
    );
    const lines = text.split("\n");
    expect(lines).toEqual(expect.arrayContaining([" ".repeat(Math.floor((w - 20) / 2)) + "NOTA RETUR PEMBELIAN", "Sari CV Sumber", "  @100.000" + " ".repeat(w - 17) + "200.000"]));
    expectWithin(text, w);
  });
});

describe("options and printing", () => {
  it.each([
    ["58 exactly", { receipt_paper_width: "58", receipt_footer_text: "", receipt_printer_name: null }, "58", "Terima kasih", ""],
    ["anything else is 80", { receipt_paper_width: " 58", receipt_footer_text: "Salam", receipt_printer_name: "EPSON" }, "80", "Salam", "EPSON"],
  ])("from the settings: %s", (_label, settings, paper, footer, printer) => {
    expect(receiptOptionsFromSettings({ store_name: "Toko", store_address: "Jl", ...settings }, "Sari")).toEqual({
      storeName: "Toko",
      storeAddress: "Jl",
      cashierName: "Sari",
      paperWidth: paper,
      footerText: footer,
      printerName: printer,
    });
  });

  afterEach(() => delete window.__KELVARIND_IPC__);

  it("prints the text with a blank printer name as null", async () => {
    const calls: [string, Record<string, unknown>][] = [];
    window.__KELVARIND_IPC__ = { invoke: async (name, args) => void calls.push([name, args]) };
    await printSaleReceipt(sale, opts("58", { printerName: "   " }));
    expect(calls).toEqual([["print_receipt", { content: saleReceiptText(sale, opts("58")), printerName: null, paperWidth: "58" }]]);
  });

  it.each([
    ["the command's text", () => Promise.reject("Cetak gagal: printer offline"), "Cetak gagal: printer offline"],
    ["no text", () => Promise.reject(""), "Gagal mencetak struk"],
    ["an error object", () => Promise.reject(new Error("boom")), "boom"],
  ])("a failed print fails with %s", async (_label, invoke, message) => {
    window.__KELVARIND_IPC__ = { invoke };
    await expect(printSaleReceipt(sale, opts("80"))).rejects.toThrow(message);
  });

  it("outside the desktop program the print fails with the bridge's text", async () => {
    await expect(printSaleReceipt(sale, opts("80"))).rejects.toThrow("aplikasi desktop");
  });
});

describe("what a receipt keeps of its documents", () => {
  const lineOff = { qty: 2, product_name: "Mie Goreng", unit_price: 3500, discount: 500, subtotal: 6500 };
  const longOff = { qty: 2, product_name: "Mie Goreng Rasa Ayam Bawang Jumbo Pedas", unit_price: 3500, discount: 500, subtotal: 6500 };
  const purchase = { invoice_no: "BL-1", created_at: STAMP, supplier_name: "CV Sumber", paid_amount: 7000, total: 7000, items: [] };
  const ret = { return_no: "RT-1", sale_invoice_no: "JL-1", created_at: STAMP, refund_method: "tunai", total: 1000, items: [] };
  // [case, paper, receipt, the lines it must hold in this order]
  const cases: [string, "58" | "80", () => string, string[]][] = [
    ["a line discount on its line", "58", () => saleReceiptText({ ...sale, items: [lineOff], subtotal: 6500, total: 6500 }, opts("58")), [pad("2x Mie Goreng", "7.000", 32), pad("  Diskon", "-500", 32), "-".repeat(32)]],
    ["a line discount under a long name", "80", () => saleReceiptText({ ...sale, items: [longOff] }, opts("80")), ["2x Mie Goreng Rasa Ayam Bawang Jumbo Pedas", pad("  @3.500", "7.000", 42), pad("  Diskon", "-500", 42)]],
    ["a purchase paid by QRIS", "58", () => purchaseNoteText(purchaseNoteInput({ ...purchase, payment_method: "qris" }), opts("58")), ["Sari QRIS CV Sumber", "-".repeat(32)]],
    ["a purchase paid by transfer", "80", () => purchaseNoteText(purchaseNoteInput({ ...purchase, payment_method: "transfer" }), opts("80")), ["Sari Transfer CV Sumber"]],
    ["a note's line break", "58", () => saleReturnNoteText({ ...ret, note: "Pecah\r\nsaat bongkar\n" }, opts("58")), ["Catatan: Pecah", "saat bongkar", "-".repeat(32)]],
    [
      "a note's lines each wrapped",
      "58",
      () => purchaseReturnNoteText({ ...ret, purchase_invoice_no: "BL-1", note: "\nDus penyok di bagian bawah waktu bongkar\nKembali ke gudang" }, opts("58")),
      ["Catatan: Dus penyok di bagian", "bawah waktu bongkar", "Kembali ke gudang"],
    ],
    ["a customer's name on the info line", "58", () => saleReceiptText({ ...sale, payment_method: "kredit", customer_name: "Ibu Sri Wahyuningsih" }, opts("58")), ["Kasir:Sari Kredit Ibu Sri", "Wahyuningsih", "-".repeat(32)]],
    ["a supplier's name on a return note", "58", () => purchaseReturnNoteText({ ...ret, supplier_name: "CV Sumber Rejeki Abadi Jaya Makmur" }, opts("58")), ["Sari CV Sumber Rejeki Abadi Jaya", "Makmur"]],
    [
      "a party's name on a payment proof",
      "58",
      () => paymentProofText({ title: "BUKTI PELUNASAN PIUTANG", invoice_no: "JL-1", party_label: "Pelanggan", party_name: "Ibu Sri Wahyuningsih", paid_at: STAMP }, opts("58")),
      ["Pelanggan: Ibu Sri Wahyuningsih", "-".repeat(32)],
    ],
  ];

  it.each(cases)("%s (%s mm)", (_label, paper, build, expected) => {
    const text = build();
    const lines = text.split("\n");
    const at = lines.indexOf(expected[0]);
    expect(at).toBeGreaterThanOrEqual(0);
    expect(lines.slice(at, at + expected.length)).toEqual(expected);
    expectWithin(text, paper === "58" ? 32 : 42);
  });

  it("the discounted lines add up to the subtotal", () => {
    const text = saleReceiptText({ ...sale, items: [lineOff, { qty: 1, product_name: "Teh", unit_price: 4000, subtotal: 4000 }], subtotal: 10500, discount: 500, total: 10000 }, opts("80"));
    const amounts = text.split("\n").slice(text.split("\n").indexOf("Kasir:Sari Tunai") + 2).filter((l) => /^( {2}Diskon|\d)/.test(l));
    const sum = amounts.reduce((acc, l) => acc + Number(l.trim().split(/\s+/).pop()!.replace(/\./g, "")), 0);
    expect([amounts.length, sum]).toEqual([3, 10500]);
  });
});
