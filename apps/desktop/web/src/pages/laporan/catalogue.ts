// The report catalogue in its groups, the date presets and the pager text of the report views.
import { firstOfMonthText, todayText } from "../../lib/format";
import type { ReportId } from "../../lib/report-docs";
import { pageCount } from "../../components/Pager";

export interface CatalogueReport {
  id: ReportId;
  label: string;
  description: string;
  requiresTax?: boolean;
}

export interface CatalogueGroup {
  id: string;
  label: string;
  description: string;
  reports: CatalogueReport[];
}

export const CATALOGUE: CatalogueGroup[] = [
  {
    id: "penjualan",
    label: "Penjualan",
    description: "Transaksi dan retur penjualan",
    reports: [
      { id: "penjualan", label: "Laporan Penjualan", description: "Invoice, pelanggan, metode bayar" },
      { id: "penjualan-metode-bayar", label: "Penjualan per Metode Bayar", description: "Rekap transaksi per tunai, QRIS, dompet digital, dll." },
      { id: "pajak", label: "Laporan Pajak", description: "Rekap PPN per transaksi penjualan", requiresTax: true },
      { id: "retur-penjualan", label: "Retur Penjualan", description: "Refund dan retur dari pelanggan" },
    ],
  },
  {
    id: "pembelian",
    label: "Pembelian",
    description: "Transaksi dan retur ke supplier",
    reports: [
      { id: "pembelian", label: "Laporan Pembelian", description: "Invoice pembelian dan supplier" },
      { id: "retur-pembelian", label: "Retur Pembelian", description: "Retur barang ke supplier" },
    ],
  },
  {
    id: "inventori",
    label: "Persediaan",
    description: "Stok, mutasi, dan koreksi persediaan",
    reports: [
      { id: "stok", label: "Laporan Stok", description: "Posisi stok saat ini per produk" },
      { id: "mutasi-stok", label: "Mutasi Stok", description: "Rekap masuk, keluar, dan nilai stok per periode" },
      { id: "koreksi-stok", label: "Koreksi Stok", description: "Riwayat koreksi stok dan dampak nilai HPP" },
    ],
  },
  {
    id: "keuangan",
    label: "Keuangan",
    description: "Laba, piutang, hutang, dan pengeluaran",
    reports: [
      { id: "laba", label: "Laporan Laba/Rugi", description: "Pendapatan, HPP, pengeluaran, dan laba bersih" },
      { id: "hpp", label: "Laporan HPP", description: "Harga pokok penjualan FIFO per baris transaksi" },
      { id: "laba-produk", label: "Laba per Barang", description: "Pendapatan, HPP, dan margin per produk" },
      { id: "pengeluaran", label: "Laporan Pengeluaran", description: "Biaya operasional per kategori" },
      { id: "piutang", label: "Laporan Piutang", description: "Status pelunasan dan sisa piutang pelanggan" },
      { id: "hutang", label: "Laporan Hutang", description: "Status pelunasan dan sisa hutang ke supplier" },
      { id: "pembayaran-piutang", label: "Pembayaran Piutang", description: "Penerimaan pembayaran dari pelanggan" },
      { id: "pembayaran-hutang", label: "Pembayaran Hutang", description: "Pembayaran ke supplier" },
    ],
  },
];

/** The catalogue without the tax report unless tax is on; a group left empty goes too. */
export function visibleCatalogue(taxEnabled: boolean): CatalogueGroup[] {
  return CATALOGUE.map((g) => ({ ...g, reports: g.reports.filter((r) => taxEnabled || !r.requiresTax) })).filter((g) => g.reports.length > 0);
}

export type Preset = "today" | "month" | "last-month";

export const PRESETS: [Preset, string][] = [
  ["today", "Hari ini"],
  ["month", "Bulan ini"],
  ["last-month", "Bulan lalu"],
];

/** The typed dates a preset gives, by the local clock. */
export function presetRange(preset: Preset, now: Date = new Date()): { from: string; to: string } {
  if (preset === "today") return { from: todayText(now), to: todayText(now) };
  if (preset === "month") return { from: firstOfMonthText(now), to: todayText(now) };
  const lastDay = new Date(now.getFullYear(), now.getMonth(), 0);
  return { from: firstOfMonthText(lastDay), to: todayText(lastDay) };
}

export const REPORT_PAGE_SIZE = 25;

export interface PagerState {
  text: string;
  /** Previous and next buttons, only beyond one page's worth of rows. */
  buttons: boolean;
  pages: number;
}

/** Null (no pager) for no rows. */
export function pagerState(total: number, page: number): PagerState | null {
  if (!(total > 0)) return null;
  const pages = pageCount(total, REPORT_PAGE_SIZE);
  if (total <= REPORT_PAGE_SIZE) return { text: `${total} data`, buttons: false, pages };
  const first = (page - 1) * REPORT_PAGE_SIZE + 1;
  const last = Math.min(page * REPORT_PAGE_SIZE, total);
  return { text: `Halaman ${page} / ${pages} · baris ${first}–${last} dari ${total}`, buttons: true, pages };
}
