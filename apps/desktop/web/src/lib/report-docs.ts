// Report documents: every row of a report's period as display texts, built from its route, and
// the two files made from one (CSV, and the HTML page that PDF and print render). The
// formatting rules the report views share live here too.
import { api, type ReportParams } from "../api";
import { decimalComma, formatDate, formatDateTime, formatMoney } from "./format";
import { refundLabel } from "../pages/documents/labels";
import { expenseNoteText, methodLabel as expenseMethodLabel } from "../pages/pengeluaran/note";
import type { ReportId } from "./report-ids";

export { REPORT_IDS, isReportId, type ReportId } from "./report-ids";

/** The filter values a request goes out with; empty texts are left out of the query. */
export interface ReportFilters {
  from: string;
  to: string;
  search: string;
  lowStockOnly: boolean;
}

export type Row = Record<string, unknown>;

export interface ReportReply {
  date_from: string;
  date_to: string;
  page: number;
  limit: number;
  total: number;
  items: Row[];
  summary: Record<string, unknown>;
  by_method?: { payment_method: string; payment_method_name: string; transaction_count: number; revenue: number }[];
  by_category?: { category_name: string; total: number }[];
}

// Requests

type Fetch = (params: ReportParams & { low_stock_only?: boolean }) => Promise<ReportReply>;

const ROUTES: Record<ReportId, Fetch> = {
  penjualan: (p) => api.getSalesReport(p),
  "penjualan-metode-bayar": (p) => api.getSalesByPaymentMethodReport(p),
  pajak: (p) => api.getTaxReport(p),
  "retur-penjualan": (p) => api.getSaleReturnsReport(p),
  pembelian: (p) => api.getPurchasesReport(p),
  "retur-pembelian": (p) => api.getPurchaseReturnsReport(p),
  stok: (p) => api.getStockReport(p),
  "mutasi-stok": (p) => api.getStockMovementReport(p),
  "koreksi-stok": (p) => api.getStockAdjustmentsReport(p),
  laba: (p) => api.getProfitReport(p),
  hpp: (p) => api.getCogsReport(p),
  "laba-produk": (p) => api.getProfitReport(p),
  pengeluaran: (p) => api.getExpensesReport(p),
  piutang: (p) => api.getReceivablesReport(p),
  hutang: (p) => api.getPayablesReport(p),
  "pembayaran-piutang": (p) => api.getReceivablePaymentsReport(p),
  "pembayaran-hutang": (p) => api.getPayablePaymentsReport(p),
};

/** Whether the report's filter bar has the search field. */
export const hasSearch = (id: ReportId) => id !== "stok" && id !== "laba";

/**
 * The search a report's requests carry. The filters are shared between reports, so a report
 * without the field leaves out what was typed for another one: else it would narrow its rows
 * by a search nobody can see.
 */
export const searchOf = (id: ReportId, filters: ReportFilters) => (hasSearch(id) ? filters.search.trim() : "");

/** One page of a report's route; `laba` asks the profit route. */
export function fetchReport(id: ReportId, filters: ReportFilters, page: number, limit: number): Promise<ReportReply> {
  const search = searchOf(id, filters);
  return ROUTES[id]({
    date_from: filters.from,
    date_to: filters.to,
    page,
    limit,
    ...(search ? { search } : {}),
    ...(id === "stok" && filters.lowStockOnly ? { low_stock_only: true } : {}),
  });
}

/** The largest page a report route answers. */
export const GATHER_LIMIT = 100;

/**
 * Every row of the period: page 1, 2, ... of 100 rows until `total` rows are held or a page
 * brings none, and never more than ceil(total / 100) + 1 requests. Summary, period and extras
 * come from the first reply.
 */
export async function gatherRows(fetchPage: (page: number, limit: number) => Promise<ReportReply>): Promise<ReportReply> {
  const first = await fetchPage(1, GATHER_LIMIT);
  const items = [...(first.items ?? [])];
  const total = Number(first.total) || 0;
  const maxRequests = Math.ceil(total / GATHER_LIMIT) + 1;
  let requests = 1;
  let lastCount = items.length;
  while (items.length < total && lastCount > 0 && requests < maxRequests) {
    const reply = await fetchPage(requests + 1, GATHER_LIMIT);
    requests++;
    lastCount = reply.items?.length ?? 0;
    items.push(...(reply.items ?? []));
  }
  return { ...first, items };
}

// Display rules

const METHOD_LABELS: Record<string, string> = { tunai: "Tunai", transfer: "Transfer", qris: "QRIS", kredit: "Kredit" };
const STATUS_LABELS: Record<string, string> = { paid: "Lunas", partial: "Sebagian", unpaid: "Belum lunas", overdue: "Jatuh tempo" };

export const methodLabel = (id: unknown) => METHOD_LABELS[String(id ?? "")] ?? String(id ?? "");
export const statusLabel = (status: unknown) => STATUS_LABELS[String(status ?? "")] ?? String(status ?? "");

const n = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : Number(v) || 0);

/** The nearest whole number within 0.0001 of one; else two decimals, no grouping. */
export function reportQty(value: unknown): string {
  const x = n(value);
  if (Number.isInteger(x) || Math.abs(x % 1) < 0.0001) return String(Math.round(x));
  return x.toFixed(2);
}

/** A plain number's shortest text. */
export const plainNumber = (value: unknown) => String(n(value));
export const money = (value: unknown) => formatMoney(n(value));
export const percent1 = (value: unknown) => `${n(value).toFixed(1)}%`;
/** An optional text; "-" when empty. */
export const orDash = (value: unknown) => (value === null || value === undefined || value === "" ? "-" : String(value));
const text = (value: unknown) => (value === null || value === undefined ? "" : String(value));

const RIGHT_WORDS = [
  "total", "qty", "stok", "nilai", "hpp", "laba", "margin", "masuk", "keluar", "tersedia", "awal", "akhir", "jumlah",
  "transaksi", "amount", "ppn", "dasar", "pendapatan", "diskon", "tarif", "revenue", "cogs", "profit", "pembayaran",
  "piutang", "hutang", "minimum", "harga", "fifo", "persen", "kembali", "%",
];

/** Figures stand right: headers naming an amount, a count or a quantity. */
export function isRightAligned(header: string): boolean {
  const h = header.toLowerCase();
  return RIGHT_WORDS.some((w) => h.includes(w)) || /\b(min|stock)\b/.test(h);
}

// The profit-and-loss statement

export type StatementKind = "section" | "line" | "subtotal" | "grand";

export interface StatementLine {
  kind: StatementKind;
  label: string;
  amount?: number;
  deduct?: boolean;
}

const EPS = 0.0001;

export function statementLines(summary: Record<string, unknown>, byCategory: { category_name: string; total: number }[] = []): StatementLine[] {
  const s = (k: string) => n(summary[k]);
  const lines: StatementLine[] = [
    { kind: "section", label: "Pendapatan" },
    { kind: "line", label: "Penjualan", amount: s("revenue_barang") },
    { kind: "line", label: "Pendapatan Jasa", amount: s("revenue_jasa") },
  ];
  // What the receipts took off their lines was never received.
  if (s("sale_discount") > EPS) lines.push({ kind: "line", label: "Diskon Penjualan", amount: s("sale_discount"), deduct: true });
  if (s("return_total") > 0) lines.push({ kind: "line", label: "Retur Penjualan", amount: s("return_total"), deduct: true });
  lines.push(
    { kind: "subtotal", label: "Total Pendapatan", amount: s("net_revenue") },
    { kind: "line", label: "HPP (FIFO)", amount: s("net_cogs"), deduct: true },
    { kind: "subtotal", label: "Laba Kotor", amount: s("gross_profit") },
  );
  const loss = s("adjustment_loss");
  const gain = s("adjustment_gain");
  const corrections = loss > EPS || gain > EPS;
  if (corrections) {
    lines.push({ kind: "section", label: "Koreksi Stok" });
    if (loss > EPS) lines.push({ kind: "line", label: "Koreksi Stok (Minus)", amount: loss, deduct: true });
    if (gain > EPS) lines.push({ kind: "line", label: "Koreksi Stok (Plus)", amount: gain });
  }
  lines.push({ kind: "section", label: "Pengeluaran (Biaya)" });
  // The minus corrections are inside the expense total, already shown above.
  const categories = byCategory.filter((c) => c.category_name !== "Selisih Persediaan" && n(c.total) > 0);
  const netExpense = Math.max(0, s("expense_total") - loss);
  if (categories.length > 0) {
    for (const c of categories) lines.push({ kind: "line", label: c.category_name, amount: n(c.total), deduct: true });
    if (netExpense > EPS) lines.push({ kind: "subtotal", label: "Total Pengeluaran", amount: netExpense, deduct: true });
  } else if (netExpense > EPS) {
    lines.push({ kind: "line", label: "Total Pengeluaran", amount: netExpense, deduct: true });
  } else if (!corrections && s("expense_total") <= EPS) {
    lines.push({ kind: "line", label: "Tidak ada pengeluaran" });
  }
  lines.push({ kind: "grand", label: "Laba Bersih", amount: s("net_profit") });
  return lines;
}

/** Money text; a deduction above 0 in parentheses; "—" without an amount. */
export function statementAmount(line: StatementLine): string {
  if (line.amount === undefined) return "—";
  const text = formatMoney(line.amount);
  return line.deduct && line.amount > 0 ? `(${text})` : text;
}

export const marginFooter = (summary: Record<string, unknown>) =>
  `Margin kotor ${n(summary.margin_pct).toFixed(1)}% · Margin bersih ${n(summary.net_margin_pct).toFixed(1)}%`;

// Documents

export type PrintLayout = "f4-portrait" | "a4-landscape";

export interface Section {
  title: string;
  headers: string[];
  rows: string[][];
}

export interface TableOptions {
  widths?: string[];
  align?: ("left" | "right")[];
  wrapHeaders?: boolean;
  footer?: string[];
}

export interface ReportDocument {
  title: string;
  fileBase: string;
  from: string;
  to: string;
  layout: PrintLayout;
  /** `figure`: a plain number or percentage written with a decimal point (see `figureColumns`). */
  summary: { label: string; value: string; figure?: boolean }[];
  statement: boolean;
  headers: string[];
  rows: string[][];
  options: TableOptions;
  /**
   * The main table's columns of plain numbers and percentages (quantities, margins): written
   * with a decimal point here as on the screen, and with a decimal comma in the CSV, so that a
   * spreadsheet in Indonesian reads them as numbers beside the money.
   */
  figureColumns: number[];
  leading: Section[];
  extra: Section[];
}

export interface Column {
  header: string;
  cell: (row: Row) => string;
  figure?: boolean;
}

const col = (header: string, cell: (row: Row) => string): Column => ({ header, cell });
/** A column of plain numbers or percentages. */
const fig = (header: string, cell: (row: Row) => string): Column => ({ header, cell, figure: true });
const dateTime = (key: string) => (r: Row) => formatDateTime(text(r[key]) || null);
const date = (key: string) => (r: Row) => formatDate(text(r[key]) || null);
const moneyOf = (key: string) => (r: Row) => money(r[key]);

const invoice = col("Invoice", (r) => text(r.invoice_no));
const customer = col("Pelanggan", (r) => orDash(r.customer_name));
const supplier = col("Supplier", (r) => text(r.supplier_name));
const total = col("Total", moneyOf("total"));
const createdAt = col("Tanggal", dateTime("created_at"));

const debtColumns = (party: Column): Column[] => [
  col("Tanggal", date("created_at")),
  invoice,
  party,
  col("Total", moneyOf("amount")),
  col("Terbayar", moneyOf("paid_amount")),
  col("Sisa", moneyOf("remaining")),
  col("Jatuh Tempo", date("due_date")),
  col("Status", (r) => statusLabel(r.status)),
];

const paymentColumns = (invoiceKey: string, party: Column): Column[] => [
  col("Tanggal", dateTime("paid_at")),
  col("Invoice", (r) => text(r[invoiceKey])),
  party,
  col("Jumlah", moneyOf("amount")),
  col("Metode", (r) => methodLabel(r.payment_method)),
  col("Catatan", (r) => orDash(r.note)),
];

const pairs: [string, string, string, string][] = [
  ["Stok Awal", "stok_awal", "Nilai Stok Awal", "nilai_stok_awal"],
  ["Masuk", "masuk", "Nilai Stok Masuk", "nilai_stok_masuk"],
  ["Produk Tersedia", "produk_tersedia", "Nilai Produk Tersedia", "nilai_produk_tersedia"],
  ["Keluar", "keluar", "Nilai Stok Keluar", "nilai_stok_keluar"],
  ["Stok Akhir", "stok_akhir", "Nilai Stok Akhir", "nilai_stok_akhir"],
];

export const STOCK_MOVEMENT_COLUMNS: Column[] = [
  col("Kode Barang", (r) => orDash(r.sku)),
  col("Nama Produk", (r) => text(r.name)),
  col("Satuan", (r) => text(r.unit_name)),
  ...pairs.flatMap(([qh, qk, vh, vk]) => [fig(qh, (r) => reportQty(r[qk])), col(vh, moneyOf(vk))]),
];

const MOVEMENT_VALUE_TOTALS = ["total_nilai_stok_awal", "total_nilai_stok_masuk", "total_nilai_produk_tersedia", "total_nilai_stok_keluar", "total_nilai_stok_akhir"];

/** The "TOTAL" row under the stock movements: the five value sums, nothing under the rest. */
export const stockMovementFooter = (summary: Record<string, unknown>) => ["TOTAL", "", "", ...MOVEMENT_VALUE_TOTALS.flatMap((k) => ["", money(summary[k])])];

/** The columns of each report's table, as the documents write them; null: no main table. */
export const DOC_COLUMNS: Record<ReportId, Column[] | null> = {
  penjualan: [invoice, customer, total, col("Metode", (r) => methodLabel(r.payment_method)), col("Status", (r) => statusLabel(r.payment_status)), createdAt],
  "penjualan-metode-bayar": null,
  pajak: [
    invoice,
    customer,
    col("Subtotal", moneyOf("subtotal")),
    col("Diskon", moneyOf("discount")),
    col("Dasar Pajak", moneyOf("taxable_base")),
    col("PPN", moneyOf("tax_amount")),
    total,
    createdAt,
  ],
  "retur-penjualan": [
    col("No Retur", (r) => text(r.return_no)),
    col("Invoice Asal", (r) => text(r.sale_invoice_no)),
    customer,
    total,
    col("Refund", (r) => refundLabel(text(r.refund_method))),
    col("Kembali Tunai", moneyOf("cash_refund")),
    col("PPN", moneyOf("tax_amount")),
    createdAt,
  ],
  pembelian: [invoice, supplier, total, col("Metode", (r) => methodLabel(r.payment_method)), col("Status", (r) => statusLabel(r.payment_status)), createdAt],
  "retur-pembelian": [
    col("No Retur", (r) => text(r.return_no)),
    col("Invoice Pembelian", (r) => text(r.purchase_invoice_no)),
    supplier,
    total,
    col("Kembali Tunai", moneyOf("cash_refund")),
    createdAt,
  ],
  stok: [
    col("SKU", (r) => orDash(r.sku)),
    col("Nama", (r) => text(r.name)),
    col("Kategori", (r) => orDash(r.category_name)),
    fig("Stok", (r) => plainNumber(r.stock_base)),
    fig("Min Stok", (r) => plainNumber(r.min_stock_base)),
    col("Status", (r) => text(r.status)),
  ],
  "mutasi-stok": STOCK_MOVEMENT_COLUMNS,
  "koreksi-stok": [
    col("Tanggal", dateTime("created_at")),
    col("Produk", (r) => text(r.product_name)),
    col("SKU", (r) => orDash(r.sku)),
    col("Alasan", (r) => text(r.reason_label)),
    fig("Sebelum", (r) => plainNumber(r.qty_before)),
    fig("Sesudah", (r) => plainNumber(r.qty_after)),
    fig("Selisih", (r) => (n(r.qty_delta) > 0 ? "+" : "") + plainNumber(r.qty_delta)),
    col("Nilai HPP", (r) => (n(r.total_cost) > 0 ? money(r.total_cost) : "-")),
    col("Dampak", (r) => text(r.impact)),
    col("Catatan", (r) => orDash(r.note)),
  ],
  laba: null,
  hpp: [
    col("Tanggal", dateTime("created_at")),
    invoice,
    col("Produk", (r) => text(r.product_name)),
    col("Satuan", (r) => text(r.unit_name)),
    fig("Qty", (r) => plainNumber(r.qty)),
    col("Pendapatan", moneyOf("revenue")),
    col("HPP/satuan", moneyOf("unit_cogs")),
    col("HPP FIFO", moneyOf("cogs")),
  ],
  "laba-produk": [
    col("Produk", (r) => text(r.product_name)),
    fig("Qty", (r) => plainNumber(r.qty_sold)),
    col("Pendapatan", moneyOf("revenue")),
    col("HPP FIFO", moneyOf("cogs")),
    col("Laba", moneyOf("profit")),
    fig("Margin", (r) => percent1(r.margin_pct)),
  ],
  pengeluaran: [
    col("Tanggal", date("expense_date")),
    col("Kategori", (r) => text(r.category_name)),
    // The words the expenses screen shows for the same rows.
    col("Keterangan", (r) => expenseNoteText(text(r.category_name), text(r.note) || null)),
    col("Metode", (r) => expenseMethodLabel(text(r.payment_method))),
    col("Jumlah", moneyOf("amount")),
  ],
  piutang: debtColumns(customer),
  hutang: debtColumns(supplier),
  "pembayaran-piutang": paymentColumns("sale_invoice_no", customer),
  "pembayaran-hutang": paymentColumns("purchase_invoice_no", supplier),
};

type Item = [string, (s: Record<string, unknown>, reply: ReportReply) => string];
const m = (label: string, key: string): Item => [label, (s) => money(s[key])];
const c = (label: string, key: string): Item => [label, (s) => plainNumber(s[key])];

const DOC_SUMMARY: Record<Exclude<ReportId, "laba">, Item[]> = {
  penjualan: [m("Total Penjualan", "revenue"), c("Transaksi", "transactions"), m("Barang", "revenue_barang"), m("Jasa", "revenue_jasa")],
  "penjualan-metode-bayar": [m("Total Penjualan", "revenue"), c("Transaksi", "transactions")],
  pajak: [m("Total PPN", "tax_total"), m("Dasar Pengenaan", "taxable_total"), c("Transaksi Ber-PPN", "transaction_count"), m("PPN Retur", "tax_returned")],
  "retur-penjualan": [m("Total Refund", "refund_total"), c("Jumlah Retur", "return_count"), m("Kembali Tunai", "cash_refund_total"), m("PPN", "tax_total")],
  pembelian: [m("Total Pembelian", "purchase_total"), c("Transaksi", "purchase_count")],
  "retur-pembelian": [m("Total Retur", "return_total"), c("Jumlah Retur", "return_count"), m("Kembali Tunai", "cash_refund_total")],
  stok: [c("Produk", "product_count"), c("Menipis", "low_stock_count"), c("Habis", "out_of_stock_count")],
  "mutasi-stok": [
    c("Produk", "product_count"),
    ["Total Masuk", (s) => reportQty(s.total_masuk)],
    ["Total Keluar", (s) => reportQty(s.total_keluar)],
    m("Total Nilai Stok Akhir", "total_nilai_stok_akhir"),
  ],
  "koreksi-stok": [c("Jumlah Koreksi", "adjustment_count"), m("Total Kerugian", "total_loss"), m("Total Plus", "total_gain"), m("Dampak Neto", "net_impact")],
  hpp: [m("HPP Penjualan", "cogs"), m("HPP Retur", "cogs_return"), m("HPP Bersih", "net_cogs"), c("Baris Transaksi", "line_count")],
  // The rows and their TOTAL stand before the returns (what was sold, at what it cost), and so
  // does the box, summed by the server over every row the search lets through; what the returns
  // gave back of those same goods stands beside it, not taken off one figure and not the other.
  "laba-produk": [
    ["Jumlah Produk", (_s, reply) => plainNumber(reply.total)],
    m("Pendapatan Barang (sebelum retur)", "rows_revenue"),
    m("HPP FIFO (sebelum retur)", "rows_cogs"),
    m("Laba (sebelum retur)", "rows_profit"),
    m("Retur Barang", "rows_return_total"),
  ],
  pengeluaran: [m("Total Pengeluaran", "expense_total"), c("Jumlah Transaksi", "expense_count")],
  piutang: [m("Total Piutang", "total_amount"), m("Total Terbayar", "total_paid"), m("Sisa Piutang", "total_remaining"), c("Jumlah Transaksi", "receivable_count")],
  hutang: [m("Total Hutang", "total_amount"), m("Total Terbayar", "total_paid"), m("Sisa Hutang", "total_remaining"), c("Jumlah Transaksi", "payable_count")],
  "pembayaran-piutang": [m("Total Diterima", "payment_total"), c("Jumlah Pembayaran", "payment_count")],
  "pembayaran-hutang": [m("Total Dibayar", "payment_total"), c("Jumlah Pembayaran", "payment_count")],
};

/** The boxes that stay the whole period's under a search (the search narrows the rows only). */
const UNSEARCHED: Partial<Record<ReportId, string[]>> = {
  stok: ["Produk", "Menipis", "Habis"],
  hpp: ["HPP Penjualan", "HPP Retur", "HPP Bersih"],
};

/** What a box that does not follow the search says under one. */
export const UNSEARCHED_NOTE = " (tidak ikut pencarian)";

/** A report's summary as label and value texts; `searched`: the rows are a search's. */
export const summaryItems = (id: Exclude<ReportId, "laba">, reply: ReportReply, searched = false) =>
  DOC_SUMMARY[id].map(([label, value]) => ({
    label: searched && UNSEARCHED[id]?.includes(label) ? label + UNSEARCHED_NOTE : label,
    value: value(reply.summary ?? {}, reply),
  }));

export const taxRateItem = (summary: Record<string, unknown>) => ({ label: "Tarif Aktif", value: `${plainNumber(summary.tax_rate)}%` });

const TITLES: Record<ReportId, [string, string]> = {
  penjualan: ["Laporan Penjualan", "laporan-penjualan"],
  "penjualan-metode-bayar": ["Laporan Penjualan per Metode Bayar", "laporan-penjualan-metode-bayar"],
  pajak: ["Laporan Pajak (PPN)", "laporan-pajak"],
  "retur-penjualan": ["Laporan Retur Penjualan", "laporan-retur-penjualan"],
  pembelian: ["Laporan Pembelian", "laporan-pembelian"],
  "retur-pembelian": ["Laporan Retur Pembelian", "laporan-retur-pembelian"],
  stok: ["Laporan Stok", "laporan-stok"],
  "mutasi-stok": ["Laporan Mutasi Stok", "laporan-mutasi-stok"],
  "koreksi-stok": ["Laporan Koreksi Stok", "laporan-koreksi-stok"],
  laba: ["Laporan Laba/Rugi", "laporan-laba-rugi"],
  hpp: ["Laporan HPP", "laporan-hpp"],
  "laba-produk": ["Laporan Laba per Barang", "laporan-laba-per-barang"],
  pengeluaran: ["Laporan Pengeluaran", "laporan-pengeluaran"],
  piutang: ["Laporan Piutang", "laporan-piutang"],
  hutang: ["Laporan Hutang", "laporan-hutang"],
  "pembayaran-piutang": ["Laporan Pembayaran Piutang", "laporan-pembayaran-piutang"],
  "pembayaran-hutang": ["Laporan Pembayaran Hutang", "laporan-pembayaran-hutang"],
};

const METHOD_SECTION_HEADERS = ["Invoice", "Pelanggan", "Total", "Status", "Tanggal"];
const methodSectionRow = (r: Row) => [text(r.invoice_no), orDash(r.customer_name), money(r.total), statusLabel(r.payment_status), dateTime("created_at")(r)];

/** The summary table, then one section per method of `by_method`, then the methods it missed. */
function paymentMethodSections(reply: ReportReply): Section[] {
  const byMethod = reply.by_method ?? [];
  const sections: Section[] = [];
  if (byMethod.length) {
    sections.push({
      title: "Ringkasan per Metode Bayar",
      headers: ["Metode", "Transaksi", "Total"],
      rows: byMethod.map((b) => [text(b.payment_method_name), plainNumber(b.transaction_count), money(b.revenue)]),
    });
  }
  const rowsOf = (method: string) => reply.items.filter((r) => r.payment_method === method).map(methodSectionRow);
  for (const b of byMethod) sections.push({ title: text(b.payment_method_name), headers: METHOD_SECTION_HEADERS, rows: rowsOf(b.payment_method) });
  const listed = new Set(byMethod.map((b) => b.payment_method));
  for (const r of reply.items) {
    const method = text(r.payment_method);
    if (listed.has(method)) continue;
    listed.add(method);
    sections.push({ title: text(r.payment_method_name), headers: METHOD_SECTION_HEADERS, rows: rowsOf(method) });
  }
  return sections;
}

function laporanProdukFooter(items: Row[]): string[] {
  const sum = (k: string) => items.reduce((acc, r) => acc + n(r[k]), 0);
  const [revenue, cogs, profit] = [sum("revenue"), sum("cogs"), sum("profit")];
  return ["TOTAL", reportQty(sum("qty_sold")), money(revenue), money(cogs), money(profit), revenue > EPS ? percent1((profit / revenue) * 100) : "0.0%"];
}

function emptyDocument(id: ReportId, reply: ReportReply): ReportDocument {
  const [title, fileBase] = TITLES[id];
  return {
    title,
    fileBase,
    from: reply.date_from,
    to: reply.date_to,
    layout: "f4-portrait",
    summary: [],
    statement: false,
    headers: [],
    rows: [],
    options: {},
    figureColumns: [],
    leading: [],
    extra: [],
  };
}

/** The document of a report from its gathered reply (every row of the period, or of its search). */
export function documentFromReply(id: Exclude<ReportId, "laba">, reply: ReportReply, searched = false): ReportDocument {
  const doc = emptyDocument(id, reply);
  const summary = reply.summary ?? {};
  doc.summary = summaryItems(id, reply, searched);
  if (id === "pajak" && summary.tax_enabled === true) doc.summary.push(taxRateItem(summary));
  const columns = DOC_COLUMNS[id];
  if (columns) {
    doc.headers = columns.map((k) => k.header);
    doc.rows = reply.items.map((r) => columns.map((k) => k.cell(r)));
    doc.figureColumns = columns.flatMap((k, i) => (k.figure ? [i] : []));
  }
  if (id === "penjualan-metode-bayar") doc.leading = paymentMethodSections(reply);
  if (id === "mutasi-stok") {
    doc.layout = "a4-landscape";
    doc.options = {
      widths: ["5%", "15%", "4%", "5%", "8%", "5%", "8%", "5%", "8%", "5%", "8%", "5%", "9%"],
      align: doc.headers.map((_h, i) => (i < 3 ? "left" : "right")),
      wrapHeaders: true,
      ...(reply.items.length ? { footer: stockMovementFooter(summary) } : {}),
    };
  }
  if (id === "laba-produk" && reply.items.length) doc.options = { footer: laporanProdukFooter(reply.items) };
  if (id === "pengeluaran" && reply.by_category?.length) {
    doc.extra = [{ title: "Ringkasan per Kategori", headers: ["Kategori", "Total"], rows: reply.by_category.map((b) => [text(b.category_name), money(b.total)]) }];
  }
  return doc;
}

/** The profit-and-loss statement as summary items, its two margins last. */
export function statementDocument(profit: ReportReply, expenses: Pick<ReportReply, "by_category">): ReportDocument {
  const doc = emptyDocument("laba", profit);
  const summary = profit.summary ?? {};
  doc.statement = true;
  doc.summary = [
    ...statementLines(summary, expenses.by_category ?? []).map((line) => ({
      label: line.kind === "section" ? line.label.toUpperCase() : line.kind === "line" ? `  ${line.label}` : line.label,
      value: line.kind === "section" ? "" : statementAmount(line),
    })),
    { label: "Margin Kotor", value: percent1(summary.margin_pct), figure: true },
    { label: "Margin Bersih", value: percent1(summary.net_margin_pct), figure: true },
  ];
  return doc;
}

/** Builds a report's document with the typed filters. */
export async function buildReportDocument(id: ReportId, filters: ReportFilters): Promise<ReportDocument> {
  if (id === "laba") {
    // The statement has no search; the expense totals per category ignore one anyway.
    const plain = { ...filters, search: "" };
    const [profit, expenses] = await Promise.all([fetchReport("laba", plain, 1, 1), fetchReport("pengeluaran", plain, 1, 1)]);
    return statementDocument(profit, expenses);
  }
  return documentFromReply(id, await gatherRows((page, limit) => fetchReport(id, filters, page, limit)), searchOf(id, filters) !== "");
}

export const reportFileName = (doc: ReportDocument, ext: "csv" | "pdf") => `${doc.fileBase}-${doc.from}_${doc.to}.${ext}`;

// CSV

/** Quoted when it holds ";", a double quote, a line feed or ","; inner quotes doubled. */
export function csvCell(value: string | null | undefined): string {
  if (value === null || value === undefined) return "";
  return /[;",\n]/.test(value) ? `"${value.replace(/"/g, '""')}"` : value;
}

// A figure with its decimal comma is left unquoted (";" separates the cells): a quoted field is
// text to some spreadsheets.
const FIGURE = /^[+-]?\d+(,\d+)?%?$/;
const figureCell = (cell: string) => {
  const text = decimalComma(cell);
  return FIGURE.test(text) ? text : csvCell(text);
};

/**
 * Table data only, with a byte-order mark and CR LF after every line. The statement writes its
 * items. Figures take a decimal comma, as the money takes its thousands dots.
 */
export function csvText(doc: ReportDocument): string {
  const lines: string[] = [];
  const row = (cells: (string | null | undefined)[], figures = new Set<number>()) =>
    lines.push(cells.map((c, i) => (figures.has(i) && c ? figureCell(c) : csvCell(c))).join(";"));
  const mainRow = (cells: string[]) => row(cells, new Set(doc.figureColumns));
  const section = (s: Section) => {
    lines.push("", csvCell(s.title), s.headers.join(";"));
    s.rows.forEach((r) => row(r));
  };
  if (doc.statement) {
    lines.push("Keterangan;Jumlah");
    doc.summary.forEach((item) => row([item.label, item.value], new Set(item.figure ? [1] : [])));
  } else {
    if (doc.headers.length) lines.push(doc.headers.join(";"));
    doc.leading.forEach(section);
    if (doc.headers.length) {
      doc.rows.forEach(mainRow);
      if (doc.options.footer) mainRow(doc.options.footer);
    }
    doc.extra.forEach(section);
  }
  return "\uFEFF" + lines.map((l) => l + "\r\n").join("");
}

// HTML

/** The one escape every inserted text goes through. */
export const escapeHtml = (value: string) =>
  value.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");

function tableHtml(headers: string[], rows: string[][], options: TableOptions = {}): string {
  const align = (i: number) => options.align?.[i] ?? (isRightAligned(headers[i]) ? "right" : "left");
  const cls = (i: number) => (align(i) === "right" ? ' class="num"' : "");
  const fixed = options.widths && options.widths.length === headers.length;
  const colgroup = fixed ? `<colgroup>${options.widths!.map((w) => `<col style="width:${escapeHtml(w)}">`).join("")}</colgroup>` : "";
  const head = `<thead><tr>${headers.map((h, i) => `<th${cls(i)}>${escapeHtml(h)}</th>`).join("")}</tr></thead>`;
  const body = rows.length
    ? rows.map((r) => `<tr>${headers.map((_h, i) => `<td${cls(i)}>${escapeHtml(r[i] ?? "")}</td>`).join("")}</tr>`).join("")
    : `<tr><td colspan="${headers.length}" class="empty">Tidak ada data</td></tr>`;
  const footer =
    options.footer && options.footer.length === headers.length
      ? `<tfoot><tr>${options.footer.map((f, i) => `<td${cls(i)}>${f === "" ? "&nbsp;" : escapeHtml(f)}</td>`).join("")}</tr></tfoot>`
      : "";
  const classes = [fixed ? "fixed" : "", options.wrapHeaders ? "wrap" : ""].filter(Boolean).join(" ");
  return `<table${classes ? ` class="${classes}"` : ""}>${colgroup}${head}<tbody>${body}</tbody>${footer}</table>`;
}

function styleSheet(layout: PrintLayout): string {
  const a4 = layout === "a4-landscape";
  return `
* { box-sizing: border-box; }
body { font-family: "Segoe UI", Arial, sans-serif; color: #0f172a; margin: 24px; font-size: ${a4 ? 12 : 14}px; }
h1 { font-size: 22px; color: #1b4332; margin: 0 0 4px; }
h2 { font-size: 16px; color: #2d6a4f; margin: 20px 0 8px; }
.meta { font-size: 13px; color: #64748b; margin-bottom: 16px; }
.meta div { margin: 2px 0; }
.summary { display: grid; grid-template-columns: repeat(auto-fill, minmax(160px, 1fr)); gap: 8px; margin-bottom: 16px; }
.box { border: 1px solid #d8f3dc; background: #f8fafc; border-radius: 6px; padding: 8px 10px; }
.box .label { font-size: 12px; color: #64748b; }
.box .value { font-size: 16px; font-weight: 600; color: #1b4332; }
table { width: 100%; border-collapse: collapse; margin-bottom: 16px; }
table.fixed { table-layout: fixed; }
th, td { border: 1px solid #e2e8f0; padding: 6px 8px; text-align: left; vertical-align: top; }
th { font-size: 13px; background: #d8f3dc; color: #1b4332; }
tbody tr:nth-child(even) td { background: #f8fafc; }
.num { text-align: right; font-variant-numeric: tabular-nums; }
td.empty { text-align: center; color: #64748b; }
tfoot td { font-weight: 700; background: #e2e8f0; border-top: 2px solid #94a3b8; }
table.wrap th { white-space: normal; vertical-align: bottom; }
${a4 ? "th, td { padding: 4px 5px; font-size: 11px; word-break: break-all; } th { font-size: 10px; white-space: nowrap; }" : ""}
@media print {
  body { margin: 0; padding: 0; font-size: ${a4 ? 11 : 13}px; }
  thead { display: table-header-group; }
  tr { break-inside: avoid; page-break-inside: avoid; }
  .summary { grid-template-columns: repeat(4, 1fr); }
}
@page { size: ${a4 ? "A4 landscape" : "210mm 330mm portrait"}; margin: ${a4 ? "10mm 8mm" : "12mm 10mm"}; }
`;
}

/** The page that PDF and print are made from; every inserted text is escaped. */
export function reportHtml(doc: ReportDocument, storeName: string, printedAt: string): string {
  const summary = doc.statement
    ? tableHtml(["Keterangan", "Jumlah"], doc.summary.map((i) => [i.label, i.value]))
    : `<div class="summary">${doc.summary
        .map((i) => `<div class="box"><div class="label">${escapeHtml(i.label)}</div><div class="value">${escapeHtml(i.value)}</div></div>`)
        .join("")}</div>`;
  const section = (s: Section) => `<h2>${escapeHtml(s.title)}</h2>${tableHtml(s.headers, s.rows)}`;
  return [
    `<!doctype html><html lang="id"><head><meta charset="UTF-8"><title>${escapeHtml(doc.title)}</title><style>${styleSheet(doc.layout)}</style></head><body>`,
    `<h1>${escapeHtml(storeName || "Kelvarind")}</h1>`,
    `<div class="meta"><div><strong>${escapeHtml(doc.title)}</strong></div>`,
    `<div>Periode: ${escapeHtml(formatDate(doc.from))} — ${escapeHtml(formatDate(doc.to))}</div>`,
    `<div>Dicetak: ${escapeHtml(printedAt)}</div></div>`,
    summary,
    ...doc.leading.map(section),
    doc.statement && doc.rows.length ? "<h2>Rincian per Produk (Barang)</h2>" : "",
    doc.headers.length ? tableHtml(doc.headers, doc.rows, doc.options) : "",
    ...doc.extra.map(section),
    "</body></html>",
  ].join("");
}

// PDF geometry

export const PDF_PAGES: Record<PrintLayout, { width: number; height: number; margin: number }> = {
  "f4-portrait": { width: 210, height: 330, margin: 10 },
  "a4-landscape": { width: 297, height: 210, margin: 8 },
};

export interface PdfSlice {
  /** Where the page's slice starts in the image, and its height, in mm. */
  top: number;
  height: number;
}

/** Where a page may end, in pixels of the rendered page: between table rows and blocks; and where its content ends. */
export interface PageMarks {
  breaks: number[];
  end: number;
}

/**
 * The pages of an image of the given size. Each page shows at most b mm: it ends at the last
 * mark within them (a row taller than a page is cut at b), and a further page follows while
 * more than 0.5 mm of content is left. Without marks, every page but the last is b mm.
 */
export function pdfSlices(layout: PrintLayout, renderedWidth: number, renderedHeight: number, marks?: PageMarks): { width: number; body: number; slices: PdfSlice[] } {
  const page = PDF_PAGES[layout];
  const width = page.width - 2 * page.margin;
  const body = page.height - 2 * page.margin;
  const mm = renderedWidth > 0 ? width / renderedWidth : 0;
  const h = renderedHeight * mm;
  const end = marks ? Math.min(h, Math.max(0, marks.end * mm)) : h;
  const breaks = (marks?.breaks ?? []).map((b) => b * mm).sort((a, b) => a - b);
  const slices: PdfSlice[] = [];
  let top = 0;
  while (end - top > body + 0.5) {
    // The last mark of the page, unless it would leave the page (nearly) empty.
    const cut = breaks.filter((b) => b > top + 0.5 && b <= top + body).pop() ?? top + body;
    slices.push({ top, height: cut - top });
    top = cut;
  }
  slices.push({ top, height: Math.max(0, Math.min(body, end - top)) });
  return { width, body, slices };
}
