// The report ids, in a module of their own that imports nothing, so that the browser flows can
// walk the same list as the app.
export const REPORT_IDS = [
  "penjualan",
  "penjualan-metode-bayar",
  "pajak",
  "retur-penjualan",
  "pembelian",
  "retur-pembelian",
  "stok",
  "mutasi-stok",
  "koreksi-stok",
  "laba",
  "hpp",
  "laba-produk",
  "pengeluaran",
  "piutang",
  "hutang",
  "pembayaran-piutang",
  "pembayaran-hutang",
] as const;

export type ReportId = (typeof REPORT_IDS)[number];

export const isReportId = (id: string | undefined): id is ReportId => REPORT_IDS.includes(id as ReportId);
