// The home cards of /laporan from GET /reports/dashboard.
import { formatMoney } from "../../lib/format";

export interface Dashboard {
  sales_today?: number;
  transactions_today?: number;
  sales_barang_today?: number;
  sales_jasa_today?: number;
  receivables_due?: number;
  payables_due?: number;
  low_stock_count?: number;
}

export interface DashboardCard {
  label: string;
  value: string;
  /** What the figure holds, where that is not plain from its label. */
  note?: string;
}

/** Shown on goods and services when they do not add up to the day's sales. */
export const LINE_NOTE = "Subtotal baris, sebelum diskon nota dan pajak";

/** Goods and services are line subtotals (as in Laporan Penjualan): a receipt discount or tax
 * makes their sum differ from the day's sales, and the two cards say so. */
export function dashboardCards(d: Dashboard, lowStock: number): DashboardCard[] {
  const count = (v: number | undefined) => String(v ?? 0);
  const barang = d.sales_barang_today ?? 0;
  const jasa = d.sales_jasa_today ?? 0;
  const note = Math.abs(barang + jasa - (d.sales_today ?? 0)) >= 0.5 ? LINE_NOTE : undefined;
  return [
    { label: "Penjualan Hari Ini", value: formatMoney(d.sales_today ?? 0) },
    { label: "Transaksi Hari Ini", value: count(d.transactions_today) },
    { label: "Penjualan Barang", value: formatMoney(barang), note },
    { label: "Penjualan Jasa", value: formatMoney(jasa), note },
    { label: "Piutang Jatuh Tempo", value: count(d.receivables_due) },
    { label: "Stok Menipis", value: String(lowStock) },
    { label: "Hutang Jatuh Tempo", value: count(d.payables_due) },
  ];
}
