import { afterEach, describe, expect, it, vi } from "vitest";
import { stubFetch } from "../api/testing";
import {
  buildReportDocument,
  csvCell,
  csvText,
  documentFromReply,
  escapeHtml,
  gatherRows,
  isRightAligned,
  pdfSlices,
  reportFileName,
  reportHtml,
  reportQty,
  statementAmount,
  statementDocument,
  statementLines,
  type ReportReply,
  type Row,
} from "./report-docs";

const NB = "\u00a0";
const rp = (digits: string) => `Rp${NB}${digits}`;

const reply = (fields: Partial<ReportReply> = {}): ReportReply => ({
  date_from: "2025-01-01",
  date_to: "2025-01-31",
  page: 1,
  limit: 100,
  total: fields.items?.length ?? 0,
  items: [],
  summary: {},
  ...fields,
});

describe("report quantity format", () => {
  it.each([
    [12, "12"],
    [2.00005, "2"],
    [2.5, "2.50"],
    [2.99999, "3.00"],
    [-2.00005, "-2"],
    [1234.567, "1234.57"],
    [null, "0"],
  ])("%j shows %j", (value, text) => expect(reportQty(value)).toBe(text));
});

describe("column alignment", () => {
  it.each([
    ["Total", true],
    ["Nilai Stok Awal", true],
    ["HPP/satuan", true],
    ["Min", true],
    ["Min Stok", true],
    ["Margin", true],
    ["Terbayar", false],
    ["Sisa", false],
    ["Sebelum", false],
    ["Selisih", false],
    ["Dampak", false],
    ["Refund", false],
    ["Tanggal", false],
    ["Status", false],
    ["Jatuh Tempo", false],
    ["Minggu", false],
  ])("%j right-aligned: %j", (header, right) => expect(isRightAligned(header)).toBe(right));
});

describe("profit-and-loss statement", () => {
  const base = { revenue_barang: 100000, revenue_jasa: 20000, net_revenue: 120000, net_cogs: 60000, gross_profit: 60000, net_profit: 60000 };
  const shape = (lines: ReturnType<typeof statementLines>) => lines.map((l) => `${l.kind}:${l.label}`);

  it("without expenses, corrections or returns", () => {
    const lines = statementLines(base, []);
    expect(shape(lines)).toEqual([
      "section:Pendapatan",
      "line:Penjualan",
      "line:Pendapatan Jasa",
      "subtotal:Total Pendapatan",
      "line:HPP (FIFO)",
      "subtotal:Laba Kotor",
      "section:Pengeluaran (Biaya)",
      "line:Tidak ada pengeluaran",
      "grand:Laba Bersih",
    ]);
    expect(lines.map(statementAmount)).toEqual(["—", rp("100.000"), rp("20.000"), rp("120.000"), `(${rp("60.000")})`, rp("60.000"), "—", "—", rp("60.000")]);
  });

  it("a minus correction that is the whole expense total stands alone under its section", () => {
    const lines = statementLines({ ...base, adjustment_loss: 50000, expense_total: 50000, net_profit: 10000 }, [
      { category_name: "Selisih Persediaan", total: 50000 },
    ]);
    expect(shape(lines).slice(6)).toEqual(["section:Koreksi Stok", "line:Koreksi Stok (Minus)", "section:Pengeluaran (Biaya)", "grand:Laba Bersih"]);
    expect(statementAmount(lines[7])).toBe(`(${rp("50.000")})`);
  });

  it("returns, a plus correction and categories with the net expense total", () => {
    const lines = statementLines({ ...base, return_total: 5000, adjustment_gain: 3000, adjustment_loss: 2000, expense_total: 32000 }, [
      { category_name: "Listrik", total: 20000 },
      { category_name: "Selisih Persediaan", total: 2000 },
      { category_name: "Kosong", total: 0 },
      { category_name: "Gaji", total: 10000 },
    ]);
    expect(shape(lines)).toEqual([
      "section:Pendapatan",
      "line:Penjualan",
      "line:Pendapatan Jasa",
      "line:Retur Penjualan",
      "subtotal:Total Pendapatan",
      "line:HPP (FIFO)",
      "subtotal:Laba Kotor",
      "section:Koreksi Stok",
      "line:Koreksi Stok (Minus)",
      "line:Koreksi Stok (Plus)",
      "section:Pengeluaran (Biaya)",
      "line:Listrik",
      "line:Gaji",
      "subtotal:Total Pengeluaran",
      "grand:Laba Bersih",
    ]);
    expect(lines[13].amount).toBe(30000);
    expect(statementAmount(lines[9])).toBe(rp("3.000"));
  });

  it("the receipts' discounts come off revenue before the returns, in the view and the CSV", () => {
    // 731.000 of lines, 2.000 off the receipts, 23.000 returned: 706.000.
    const summary = { ...base, revenue_barang: 711000, sale_discount: 2000, return_total: 23000, net_revenue: 706000 };
    const lines = statementLines(summary, []);
    expect(shape(lines).slice(1, 6)).toEqual(["line:Penjualan", "line:Pendapatan Jasa", "line:Diskon Penjualan", "line:Retur Penjualan", "subtotal:Total Pendapatan"]);
    expect(lines.slice(3, 6).map(statementAmount)).toEqual([`(${rp("2.000")})`, `(${rp("23.000")})`, rp("706.000")]);
    const csv = csvText(statementDocument(reply({ summary }), { by_category: [] })).split("\r\n");
    expect(csv).toContain(`  Diskon Penjualan;(${rp("2.000")})`);
    expect(shape(statementLines({ ...base, sale_discount: 0.00001 }, []))).not.toContain("line:Diskon Penjualan");
  });

  it("an expense total without categories is one line; a zero deduction has no parentheses", () => {
    const lines = statementLines({ ...base, net_cogs: 0, expense_total: 7000 }, []);
    expect(shape(lines).slice(-2)).toEqual(["line:Total Pengeluaran", "grand:Laba Bersih"]);
    expect(statementAmount(lines[4])).toBe(rp("0"));
  });

  it("as a document: upper-case sections, indented lines, the margins last; its CSV writes the items", () => {
    const doc = statementDocument(reply({ summary: { ...base, margin_pct: 50, net_margin_pct: 12.345 } }), { by_category: [] });
    expect(doc.summary.slice(0, 3)).toEqual([
      { label: "PENDAPATAN", value: "" },
      { label: "  Penjualan", value: rp("100.000") },
      { label: "  Pendapatan Jasa", value: rp("20.000") },
    ]);
    expect(doc.summary.slice(-2)).toEqual([
      { label: "Margin Kotor", value: "50.0%", figure: true },
      { label: "Margin Bersih", value: "12.3%", figure: true },
    ]);
    const lines = csvText(doc).slice(1).split("\r\n");
    expect(lines.slice(0, 3)).toEqual(["Keterangan;Jumlah", "PENDAPATAN;", `  Penjualan;${rp("100.000")}`]);
    expect(lines.slice(-3)).toEqual(["Margin Kotor;50,0%", "Margin Bersih;12,3%", ""]);
    expect(reportFileName(doc, "csv")).toBe("laporan-laba-rugi-2025-01-01_2025-01-31.csv");
  });
});

describe("CSV", () => {
  it.each([
    [rp("1.500.000"), rp("1.500.000")],
    ["catatan, koma", '"catatan, koma"'],
    ['Toko "Maju"', '"Toko ""Maju"""'],
    ["baris\nbaru", '"baris\nbaru"'],
    ["a;b", '"a;b"'],
    [undefined, ""],
  ])("cell %j is written %j", (cell, written) => expect(csvCell(cell)).toBe(written));

  it("mark, header line unquoted, rows by the cell rule, CR LF after every line", () => {
    const doc = documentFromReply(
      "penjualan",
      reply({
        items: [
          { invoice_no: "JL-1", customer_name: "Budi, S.", total: 1500, payment_method: "gopay", payment_status: "partial", created_at: "2025-01-05 03:04:00" },
          { invoice_no: "JL-2", customer_name: null, total: 0, payment_method: "tunai", payment_status: "paid", created_at: "" },
        ],
      }),
    );
    const csv = csvText(doc);
    expect(csv.startsWith("\uFEFFInvoice;Pelanggan;Total;Metode;Status;Tanggal\r\n")).toBe(true);
    expect(csv.endsWith("\r\n")).toBe(true);
    const lines = csv.slice(1).split("\r\n");
    expect(lines[1]).toMatch(new RegExp(`^JL-1;"Budi, S.";${rp("1.500")};gopay;Sebagian;\\d\\d/01/2025 \\d\\d:\\d\\d$`));
    expect(lines[2]).toBe(`JL-2;-;${rp("0")};Tunai;Lunas;-`);
  });

  it("an empty period still writes the header line", () => {
    expect(csvText(documentFromReply("pembelian", reply()))).toBe("\uFEFFInvoice;Supplier;Total;Metode;Status;Tanggal\r\n");
  });

  it("sales by payment method: no header line; the summary section, one per method, then the methods it missed", () => {
    const items: Row[] = [
      { invoice_no: "A", payment_method: "tunai", payment_method_name: "Tunai", total: 100, payment_status: "paid", created_at: "" },
      { invoice_no: "B", payment_method: "gopay", payment_method_name: "GoPay", total: 50, payment_status: "paid", created_at: "" },
      { invoice_no: "C", payment_method: "tunai", payment_method_name: "Tunai", total: 70, payment_status: "paid", created_at: "" },
    ];
    const doc = documentFromReply(
      "penjualan-metode-bayar",
      reply({
        items,
        by_method: [
          { payment_method: "tunai", payment_method_name: "Tunai", transaction_count: 2, revenue: 170 },
          { payment_method: "qris", payment_method_name: "QRIS", transaction_count: 0, revenue: 0 },
        ],
      }),
    );
    const lines = csvText(doc).slice(1).split("\r\n");
    expect(lines.slice(0, 5)).toEqual(["", "Ringkasan per Metode Bayar", "Metode;Transaksi;Total", `Tunai;2;${rp("170")}`, `QRIS;0;${rp("0")}`]);
    expect(doc.leading.map((s) => [s.title, s.rows.map((r) => r[0])])).toEqual([
      ["Ringkasan per Metode Bayar", ["Tunai", "QRIS"]],
      ["Tunai", ["A", "C"]],
      ["QRIS", []],
      ["GoPay", ["B"]],
    ]);
  });

  // Money carries its thousands dots; every other figure a decimal comma and no grouping, so a
  // spreadsheet in Indonesian reads each figure column as numbers. Texts stay as they are.
  it.each<[Parameters<typeof documentFromReply>[0], Row, string]>([
    ["stok", { sku: "1.5", name: "Gula 1.5 kg", stock_base: 161.5, min_stock_base: 2, status: "cukup" }, "1.5;Gula 1.5 kg;-;161,5;2;cukup"],
    [
      "mutasi-stok",
      { sku: "G", name: "Gula", unit_name: "kg", stok_awal: 1.5, nilai_stok_awal: 1500, masuk: 10, nilai_stok_masuk: 10000, produk_tersedia: 11.5, keluar: -1.5, stok_akhir: 2583.75 },
      `G;Gula;kg;1,50;${rp("1.500")};10;${rp("10.000")};11,50;${rp("0")};-1,50;${rp("0")};2583,75;${rp("0")}`,
    ],
    [
      "koreksi-stok",
      { created_at: "", product_name: "Gula", reason_label: "Rusak", qty_before: 10.25, qty_after: 11.75, qty_delta: 1.5, total_cost: 0, impact: "plus", note: "" },
      "-;Gula;-;Rusak;10,25;11,75;+1,5;-;plus;-",
    ],
    ["hpp", { created_at: "", invoice_no: "JL-1", product_name: "Gula", unit_name: "kg", qty: 0.25, revenue: 3500, unit_cogs: 12000, cogs: 3000 }, `-;JL-1;Gula;kg;0,25;${rp("3.500")};${rp("12.000")};${rp("3.000")}`],
    ["laba-produk", { product_name: "Gula", qty_sold: 1.5, revenue: 3000, cogs: 2000, profit: 1000, margin_pct: 33.333 }, `Gula;1,5;${rp("3.000")};${rp("2.000")};${rp("1.000")};33,3%`],
  ])("the %s CSV writes figures the Indonesian way", (id, item, line) => {
    expect(csvText(documentFromReply(id, reply({ items: [item] }))).slice(1).split("\r\n")[1]).toBe(line);
  });

  it("per-product profit ends with its TOTAL row; without rows it has none", () => {
    const items: Row[] = [
      { product_name: "Teh", qty_sold: 2.5, revenue: 10000, cogs: 6000, profit: 4000, margin_pct: 40 },
      { product_name: "Kopi", qty_sold: 1, revenue: 5000, cogs: 5000, profit: 0, margin_pct: 0 },
    ];
    const lines = csvText(documentFromReply("laba-produk", reply({ items }))).slice(1).split("\r\n");
    expect(lines[3]).toBe(`TOTAL;3,50;${rp("15.000")};${rp("11.000")};${rp("4.000")};26,7%`);
    expect(documentFromReply("laba-produk", reply()).options.footer).toBeUndefined();
    const zero = documentFromReply("laba-produk", reply({ items: [{ ...items[1], revenue: 0 }] }));
    expect(zero.options.footer?.[5]).toBe("0.0%");
  });

  it("per-product profit: the box stands on its TOTAL row's basis, before the returns", () => {
    const items: Row[] = [
      { product_name: "Teh", qty_sold: 2, revenue: 10000, cogs: 6000, profit: 4000, margin_pct: 40 },
      { product_name: "Kopi", qty_sold: 1, revenue: 5000, cogs: 5000, profit: 0, margin_pct: 0 },
    ];
    // A returned tea took 3.000 of cost back: the cost after the returns is 8.000.
    // The shop's figures hold a service and a product the search left out; the box takes the rows'.
    const summary = {
      revenue_barang: 42000,
      cogs: 30000,
      cogs_return: 3000,
      net_cogs: 27000,
      return_total: 5000,
      rows_qty_sold: 3,
      rows_revenue: 15000,
      rows_cogs: 11000,
      rows_profit: 4000,
      rows_return_total: 2000,
    };
    const doc = documentFromReply("laba-produk", reply({ items, summary }));
    const box = Object.fromEntries(doc.summary.map((s) => [s.label, s.value]));
    const [, , revenue, cogs, profit] = doc.options.footer ?? [];
    expect(box).toEqual({
      "Jumlah Produk": "2",
      "Pendapatan Barang (sebelum retur)": revenue,
      "HPP FIFO (sebelum retur)": cogs,
      "Laba (sebelum retur)": profit,
      "Retur Barang": rp("2.000"),
    });
    expect(profit).toBe(rp("4.000"));
  });

  it("under a search, a box that stays the whole period's says so; the others follow the rows", () => {
    const labels = (id: "stok" | "hpp" | "laba-produk", searched: boolean) => documentFromReply(id, reply({ summary: {} }), searched).summary.map((s) => s.label);
    expect(labels("stok", true)).toEqual(["Produk (tidak ikut pencarian)", "Menipis (tidak ikut pencarian)", "Habis (tidak ikut pencarian)"]);
    expect(labels("hpp", true)).toEqual(["HPP Penjualan (tidak ikut pencarian)", "HPP Retur (tidak ikut pencarian)", "HPP Bersih (tidak ikut pencarian)", "Baris Transaksi"]);
    expect(labels("stok", false)).toEqual(["Produk", "Menipis", "Habis"]);
    expect(labels("laba-produk", true)).not.toContainEqual(expect.stringContaining("tidak ikut"));
  });
});

describe("documents", () => {
  it("stock movements: A4 landscape, fixed alignments and the TOTAL footer only with rows", () => {
    const summary = { total_nilai_stok_awal: 1000, total_nilai_stok_masuk: 2000, total_nilai_produk_tersedia: 3000, total_nilai_stok_keluar: 500, total_nilai_stok_akhir: 2500 };
    const doc = documentFromReply("mutasi-stok", reply({ summary, items: [{ sku: null, name: "Teh", unit_name: "pcs", stok_awal: 2.00001, masuk: 2.5 }] }));
    expect(doc.layout).toBe("a4-landscape");
    expect(doc.headers).toHaveLength(13);
    expect(doc.options.align).toEqual(["left", "left", "left", ...Array(10).fill("right")]);
    expect(doc.options.footer).toEqual(["TOTAL", "", "", "", rp("1.000"), "", rp("2.000"), "", rp("3.000"), "", rp("500"), "", rp("2.500")]);
    expect(doc.rows[0].slice(0, 6)).toEqual(["-", "Teh", "pcs", "2", rp("0"), "2.50"]);
    expect(documentFromReply("mutasi-stok", reply({ summary })).options.footer).toBeUndefined();
  });

  it("the tax rate is a summary item only while tax is on", () => {
    const labels = (tax_enabled: boolean) => documentFromReply("pajak", reply({ summary: { tax_rate: 11, tax_enabled } })).summary.map((s) => s.label + "=" + s.value);
    expect(labels(true).at(-1)).toBe("Tarif Aktif=11%");
    expect(labels(false)).toHaveLength(4);
  });

  it("stock corrections mark gains with + and show no cost for zero", () => {
    const doc = documentFromReply("koreksi-stok", reply({ items: [{ qty_delta: 3, total_cost: 0, note: "" }, { qty_delta: -1.5, total_cost: 1200 }] }));
    expect(doc.rows.map((r) => [r[6], r[7], r[9]])).toEqual([
      ["+3", "-", "-"],
      ["-1.5", rp("1.200"), "-"],
    ]);
  });
});

describe("cells show the words the screens show", () => {
  it.each([
    ["sale-return refunds", "retur-penjualan", [{ refund_method: "kredit" }, { refund_method: "tunai" }, { refund_method: "ewallet" }], 4, ["Kurangi piutang", "Tunai", "ewallet"]],
    ["expense methods", "pengeluaran", [{ payment_method: "internal" }, { payment_method: "qris" }], 3, ["Pemakaian barang", "QRIS"]],
    [
      "usage notes without the trailing zeros",
      "pengeluaran",
      [
        { category_name: "Pemakaian Barang", note: "Pemakaian: Gula (5.0000 pcs) — dapur" },
        { category_name: "Listrik", note: "Token (5.0000 kWh)" },
        { category_name: "Listrik", note: null },
      ],
      2,
      ["Pemakaian: Gula (5 pcs) — dapur", "Token (5.0000 kWh)", "-"],
    ],
  ] as const)("%s", (_label, id, items, column, cells) => {
    const doc = documentFromReply(id, reply({ items: items as unknown as Row[] }));
    expect(doc.rows.map((r) => r[column])).toEqual(cells);
  });
});

describe("the sale returns report's refund cells, in the CSV and on the PDF page", () => {
  it("show the label of a known method and any other stored text as it is", () => {
    const stored = ["kredit", "qris", "tunai", "transfer", "ewallet", "QRIS BCA", "Kredit", "toString", "constructor"];
    const doc = documentFromReply("retur-penjualan", reply({ items: stored.map((refund_method, i) => ({ return_no: `RT-${i}`, refund_method })) }));
    const shown = ["Kurangi piutang", "QRIS", "Tunai", "Transfer", "ewallet", "QRIS BCA", "Kredit", "toString", "constructor"];
    const csv = csvText(doc).split("\r\n");
    const html = reportHtml(doc, "Toko", "1/1/2025");
    stored.forEach((_, i) => {
      expect(csv.find((line) => line.startsWith(`RT-${i};`))?.split(";")[4]).toBe(shown[i]);
      // Within the return's own table row.
      expect(html).toMatch(new RegExp(`>RT-${i}<((?!</tr>).)*<td[^>]*>${shown[i]}</td>`, "s"));
    });
  });
});

describe("gathering rows", () => {
  const pageOf = (total: number, size: (page: number) => number) =>
    vi.fn(async (page: number) => reply({ total, items: Array.from({ length: size(page) }, (_x, i) => ({ n: (page - 1) * 100 + i })) }));

  it("asks page after page of 100 until the total is held", async () => {
    const fetchPage = pageOf(250, (p) => (p < 3 ? 100 : 50));
    const gathered = await gatherRows(fetchPage);
    expect(fetchPage.mock.calls).toEqual([
      [1, 100],
      [2, 100],
      [3, 100],
    ]);
    expect(gathered.items.map((r) => r.n)).toEqual(Array.from({ length: 250 }, (_x, i) => i));
  });

  it("stops at an empty page, and after ceil(total / 100) + 1 requests", async () => {
    const empty = pageOf(250, (p) => (p === 1 ? 100 : 0));
    expect((await gatherRows(empty)).items).toHaveLength(100);
    expect(empty).toHaveBeenCalledTimes(2);
    // A server answering 10 rows a page never reaches its total.
    const short = pageOf(250, () => 10);
    expect((await gatherRows(short)).items).toHaveLength(40);
    expect(short).toHaveBeenCalledTimes(4);
  });

  afterEach(() => vi.unstubAllGlobals());

  it.each([
    ["penjualan", "/reports/sales?date_from=2025-02-01&page=1&limit=100&search=teh"],
    // No search field: what was typed for another report stays out.
    ["stok", "/reports/stock?date_from=2025-02-01&page=1&limit=100&low_stock_only=true"],
  ] as const)("%s sends the typed filters with each page", async (id, url) => {
    const sent = stubFetch(() => Response.json(reply({ summary: {} })));
    await buildReportDocument(id, { from: "2025-02-01", to: "", search: " teh ", lowStockOnly: true });
    expect(sent.map((s) => new URL(s.url).pathname + new URL(s.url).search)).toEqual([url]);
  });

  it("the statement asks profit and expenses once each, without a search", async () => {
    const sent = stubFetch((url) => Response.json(reply({ total: url.includes("profit") ? 5 : 0, summary: {} })));
    await buildReportDocument("laba", { from: "2025-02-01", to: "2025-02-28", search: "teh", lowStockOnly: true });
    expect(sent.map((s) => new URL(s.url).pathname + new URL(s.url).search).sort()).toEqual([
      "/reports/expenses?date_from=2025-02-01&date_to=2025-02-28&page=1&limit=1",
      "/reports/profit?date_from=2025-02-01&date_to=2025-02-28&page=1&limit=1",
    ]);
  });
});

describe("HTML page", () => {
  const hostile = '<img src=x onerror="window.__x=1">';

  it("escapes every inserted text", () => {
    expect(escapeHtml(`a & b <i> "q"`)).toBe("a &amp; b &lt;i&gt; &quot;q&quot;");
    const doc = documentFromReply(
      "pengeluaran",
      reply({ items: [{ category_name: hostile, note: hostile, payment_method: hostile }], by_category: [{ category_name: hostile, total: 1 }] }),
    );
    doc.title = hostile;
    const html = reportHtml(doc, hostile, hostile);
    expect(html).not.toContain("<img");
    expect(html.match(/&lt;img src=x onerror=&quot;window.__x=1&quot;&gt;/g)).toHaveLength(8);
  });

  it("falls back to the program's name, aligns figures right and shows the empty row", () => {
    const html = reportHtml(documentFromReply("piutang", reply()), "", "1/2/2025 10.00.00");
    expect(html).toContain("<h1>Kelvarind</h1>");
    expect(html).toContain('<th class="num">Total</th><th>Terbayar</th>');
    expect(html).toContain('<td colspan="8" class="empty">Tidak ada data</td>');
    expect(html).toContain("Periode: 01/01/2025 — 31/01/2025");
  });

  it("widths and footer only when their counts match the headers", () => {
    const doc = documentFromReply("laba-produk", reply({ items: [{ product_name: "Teh", revenue: 1 }] }));
    expect(reportHtml(doc, "Toko", "-")).toContain("<tfoot>");
    doc.options = { ...doc.options, footer: ["TOTAL"], widths: ["50%"] };
    const html = reportHtml(doc, "Toko", "-");
    expect([html.includes("<tfoot>"), html.includes("<colgroup>")]).toEqual([false, false]);
  });
});

describe("PDF pages", () => {
  // F4: 190 mm wide, 310 mm of page body; an image 1900 px wide is 10 px per mm.
  const pages = (heightMm: number) => pdfSlices("f4-portrait", 1900, heightMm * 10).slices;

  it.each([
    [310.4, 1],
    [310.6, 2],
    [620.4, 2],
    [620.6, 3],
    [100, 1],
  ])("an image %j mm high makes %j pages", (height, count) => expect(pages(height)).toHaveLength(count));

  it("each page is the next slice of the page body", () => {
    const slices = pages(700);
    expect(slices.map((s) => [Math.round(s.top * 10) / 10, Math.round(s.height * 10) / 10])).toEqual([
      [0, 310],
      [310, 310],
      [620, 80],
    ]);
    expect(pdfSlices("a4-landscape", 1000, 100)).toMatchObject({ width: 281, body: 194 });
  });

  // Marks in pixels of the 1900 px image: 10 per mm.
  const cut = (heightMm: number, breaksMm: number[], endMm: number) =>
    pdfSlices("f4-portrait", 1900, heightMm * 10, { breaks: breaksMm.map((b) => b * 10), end: endMm * 10 }).slices.map((s) => [
      Math.round(s.top * 10) / 10,
      Math.round(s.height * 10) / 10,
    ]);
  const rowsEvery7mm = Array.from({ length: 130 }, (_v, i) => 40 + 7 * i);

  it.each<[string, number, number[], number, number[][]]>([
    ["pages end at the last row boundary within them", 920, rowsEvery7mm, 900, [[0, 306], [306, 308], [614, 286]]],
    ["a row taller than a page is cut at the page's end", 720, [100, 500], 700, [[0, 100], [100, 310], [410, 290]]],
    ["the body's bottom margin makes no page", 313, rowsEvery7mm, 309, [[0, 309]]],
    ["a mark at the very top of a page is passed over", 640, [0.2, 310.3, 320], 640, [[0, 310], [310, 10], [320, 310], [630, 10]]],
  ])("%s", (_label, height, breaks, end, slices) => {
    expect(cut(height, breaks.filter((b) => b < end), end)).toEqual(slices);
  });
});
