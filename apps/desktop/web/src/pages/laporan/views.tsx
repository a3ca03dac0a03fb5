// The seventeen report views: summary cards, the page's table (or the statement) and the
// pager. A failed request shows its text in place of the table.
import type { ReactNode } from "react";
import { useQuery } from "@tanstack/react-query";
import { Button } from "../../components/ui/Button";
import { Card } from "../../components/ui/Card";
import {
  DOC_COLUMNS,
  fetchReport,
  isRightAligned,
  marginFooter,
  money,
  orDash,
  plainNumber,
  searchOf,
  statementAmount,
  statementLines,
  statusLabel,
  STOCK_MOVEMENT_COLUMNS,
  stockMovementFooter,
  summaryItems,
  taxRateItem,
  type ReportFilters,
  type ReportId,
  type ReportReply,
  type Row,
} from "../../lib/report-docs";
import { formatDateTime } from "../../lib/format";
import { pagerState, REPORT_PAGE_SIZE } from "./catalogue";

/** The cache key of a report page; the two profit views share one, `laba` reads expenses too. */
const reportKey = (id: ReportId, keyId: string, f: ReportFilters, page: number) => ["report", keyId, f.from, f.to, page, searchOf(id, f), f.lowStockOnly, ""];

/**
 * While another period, search or page of the report loads, the one shown stays with its cards
 * and rows; another report's never stands in, since its columns differ.
 */
function useReportPage(id: ReportId, keyId: string, filters: ReportFilters, page: number) {
  return useQuery({
    queryKey: reportKey(id, keyId, filters, page),
    queryFn: () => fetchReport(id, filters, page, REPORT_PAGE_SIZE),
    placeholderData: (previous, previousQuery) => (previousQuery?.queryKey[1] === keyId ? previous : undefined),
  });
}

const FAILURE_FALLBACK: Partial<Record<ReportId, string>> = {
  "mutasi-stok": "Gagal memuat laporan mutasi stok",
  "koreksi-stok": "Gagal memuat laporan koreksi stok",
  hpp: "Gagal memuat laporan HPP",
};

const failureOf = (id: ReportId, error: unknown) =>
  error ? (error instanceof Error && error.message) || FAILURE_FALLBACK[id] || "Gagal memuat laporan" : null;

interface ViewColumn {
  header: string;
  cell: (row: Row) => ReactNode;
}

const fromDoc = (id: ReportId): ViewColumn[] => (DOC_COLUMNS[id] ?? []).map((c) => ({ header: c.header, cell: c.cell }));
const pick = (id: ReportId, headers: string[]) => fromDoc(id).filter((c) => headers.includes(c.header));
const dateTimeOf = (key: string) => (r: Row) => formatDateTime(typeof r[key] === "string" && r[key] !== "" ? (r[key] as string) : null);
const capitalise = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);
const dash = (v: unknown) => (v === null || v === undefined || v === "" ? "—" : String(v));

const VIEW_COLUMNS: Partial<Record<ReportId, ViewColumn[]>> = {
  "penjualan-metode-bayar": [
    { header: "Invoice", cell: (r) => String(r.invoice_no ?? "") },
    { header: "Pelanggan", cell: (r) => orDash(r.customer_name) },
    { header: "Metode", cell: (r) => String(r.payment_method_name ?? "") },
    { header: "Total", cell: (r) => money(r.total) },
    { header: "Status", cell: (r) => statusLabel(r.payment_status) },
    { header: "Tanggal", cell: dateTimeOf("created_at") },
  ],
  pajak: pick("pajak", ["Invoice", "Pelanggan", "Dasar Pajak", "PPN", "Total", "Tanggal"]),
  stok: fromDoc("stok").map((c) => {
    if (c.header === "Min Stok") return { header: "Min", cell: c.cell };
    if (c.header !== "Status") return c;
    return { header: "Status", cell: (r: Row) => capitalise(String(r.status ?? "")) };
  }),
  "koreksi-stok": [
    { header: "Tanggal", cell: dateTimeOf("created_at") },
    {
      header: "Produk",
      cell: (r) => (
        <span className="flex flex-col">
          <span>{String(r.product_name ?? "")}</span>
          {r.sku ? <span className="text-xs text-gray-500">{String(r.sku)}</span> : null}
        </span>
      ),
    },
    { header: "Alasan", cell: (r) => String(r.reason_label ?? "") },
    { header: "Sebelum", cell: (r) => plainNumber(r.qty_before) },
    { header: "Sesudah", cell: (r) => plainNumber(r.qty_after) },
    {
      header: "Selisih",
      cell: (r) => {
        const delta = Number(r.qty_delta) || 0;
        return <span className={delta > 0 ? "text-teal-700 dark:text-teal-400" : "text-red-600 dark:text-red-400"}>{(delta > 0 ? "+" : "") + plainNumber(delta)}</span>;
      },
    },
    { header: "Nilai HPP", cell: (r) => (Number(r.total_cost) > 0 ? money(r.total_cost) : "—") },
    { header: "Dampak", cell: (r) => String(r.impact ?? "") },
    { header: "Catatan", cell: (r) => dash(r.note) },
  ],
};

function viewCards(id: Exclude<ReportId, "laba">, reply: ReportReply, searched: boolean) {
  const relabel: Record<string, string> =
    id === "koreksi-stok" ? { "Total Kerugian": "Total Kerugian (Minus)", "Total Plus": "Total Plus (Nilai)" } : id === "laba-produk" ? { "Jumlah Produk": "Produk" } : {};
  const cards = summaryItems(id, reply, searched).map((c) => ({ label: relabel[c.label] ?? c.label, value: c.value }));
  if (id === "pajak") cards.push(taxRateItem(reply.summary ?? {}));
  return cards;
}

function Cards({ cards }: { cards: { label: string; value: string }[] }) {
  return (
    <div className="grid grid-cols-2 gap-3 md:grid-cols-4">
      {cards.map((c) => (
        <Card key={c.label} className="p-3">
          <div className="text-xs text-gray-500">{c.label}</div>
          <div className="text-lg font-semibold" data-testid={`card-${c.label}`}>
            {c.value}
          </div>
        </Card>
      ))}
    </div>
  );
}

interface TableProps {
  headers: string[];
  rows: ReactNode[][];
  loading: boolean;
  error: string | null;
  align?: ("left" | "right")[];
  footer?: string[];
  wrap?: boolean;
}

export function ReportTable({ headers, rows, loading, error, align, footer, wrap }: TableProps) {
  const right = (i: number) => (align ? align[i] === "right" : isRightAligned(headers[i]));
  const cls = (i: number) => (right(i) ? "text-right tabular-nums" : "text-left");
  // A wide table (the stock movements' thirteen columns, their figures in the hundreds of
  // millions) keeps within a 1366 px screen: tighter cells, smaller type.
  const pad = wrap ? "px-2" : "px-3";
  const single = (content: ReactNode, tone = "text-gray-500") => (
    <tr>
      <td colSpan={headers.length} className={`px-3 py-6 text-center ${tone}`}>
        {content}
      </td>
    </tr>
  );
  return (
    <Card className="overflow-x-auto">
      <table className={`w-full ${wrap ? "text-xs" : "text-sm"}`}>
        <thead className="bg-gray-50 text-xs uppercase text-gray-500 dark:bg-gray-800 dark:text-gray-400">
          <tr>
            {headers.map((h, i) => (
              <th key={h} className={`${pad} py-2 align-bottom font-medium ${cls(i)} ${wrap ? "whitespace-normal" : "whitespace-nowrap"}`}>
                {h}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {loading
            ? single("Memuat...")
            : error
              ? single(<span role="alert">{error}</span>, "text-red-600 dark:text-red-400")
              : rows.length === 0
                ? single("Tidak ada data.")
                : rows.map((cells, r) => (
                    <tr key={r} className="border-t border-gray-100 dark:border-gray-800">
                      {cells.map((cell, i) => (
                        <td key={i} className={`break-words ${pad} py-2 ${cls(i)}`}>
                          {cell}
                        </td>
                      ))}
                    </tr>
                  ))}
        </tbody>
        {footer && !loading && !error && rows.length > 0 ? (
          <tfoot className="border-t-2 border-gray-300 bg-gray-100 font-semibold dark:border-gray-600 dark:bg-gray-800">
            <tr>
              {footer.map((f, i) => (
                <td key={i} className={`${pad} py-2 ${cls(i)}`}>
                  {f}
                </td>
              ))}
            </tr>
          </tfoot>
        ) : null}
      </table>
    </Card>
  );
}

function ReportPager({ total, page, onPage }: { total: number; page: number; onPage: (page: number) => void }) {
  const state = pagerState(total, page);
  if (!state) return null;
  return (
    <div className="flex items-center justify-end gap-2 text-sm text-gray-600 dark:text-gray-400">
      {state.buttons ? (
        <Button variant="secondary" size="sm" disabled={page <= 1} onClick={() => onPage(page - 1)}>
          Sebelumnya
        </Button>
      ) : null}
      <span data-testid="report-pager">{state.text}</span>
      {state.buttons ? (
        <Button variant="secondary" size="sm" disabled={page >= state.pages} onClick={() => onPage(page + 1)}>
          Berikutnya
        </Button>
      ) : null}
    </div>
  );
}

export interface ViewProps {
  id: ReportId;
  filters: ReportFilters;
  page: number;
  onPage: (page: number) => void;
}

export function ReportView(props: ViewProps) {
  return props.id === "laba" ? <StatementView {...props} /> : <TableView {...props} id={props.id} />;
}

function TableView({ id, filters, page, onPage }: ViewProps & { id: Exclude<ReportId, "laba"> }) {
  const query = useReportPage(id, id === "laba-produk" ? "profit" : id, filters, page);
  const reply = query.data;
  const items = reply?.items ?? [];
  const error = failureOf(id, query.error);
  const movement = id === "mutasi-stok";
  const columns = movement ? STOCK_MOVEMENT_COLUMNS : (VIEW_COLUMNS[id] ?? fromDoc(id));
  const headers = columns.map((c) => c.header);

  return (
    <div className="flex flex-col gap-4">
      {reply ? <Cards cards={viewCards(id, reply, searchOf(id, filters) !== "")} /> : null}
      {id === "pengeluaran" && reply?.by_category?.length ? (
        <div className="flex flex-wrap gap-2">
          {reply.by_category.map((b) => (
            <span key={b.category_name} className="rounded-full bg-teal-50 px-3 py-1 text-sm text-teal-900 dark:bg-teal-950 dark:text-teal-100">
              {b.category_name}: <b>{money(b.total)}</b>
            </span>
          ))}
        </div>
      ) : null}
      {id === "penjualan-metode-bayar" && reply?.by_method?.length ? (
        <ReportTable
          headers={["Metode Bayar", "Transaksi", "Total"]}
          align={["left", "right", "right"]}
          loading={false}
          error={null}
          rows={reply.by_method.map((b) => [b.payment_method_name, plainNumber(b.transaction_count), money(b.revenue)])}
        />
      ) : null}
      <ReportTable
        headers={headers}
        align={movement ? headers.map((_h, i) => (i < 3 ? "left" : "right")) : undefined}
        wrap={movement}
        footer={movement && reply ? stockMovementFooter(reply.summary ?? {}) : undefined}
        loading={query.isPending && !error}
        error={error}
        rows={items.map((r) => columns.map((c) => c.cell(r)))}
      />
      <ReportPager total={reply?.total ?? 0} page={page} onPage={onPage} />
    </div>
  );
}

const LINE_STYLE: Record<string, string> = {
  section: "pt-3 text-xs font-semibold uppercase tracking-wide text-gray-500",
  line: "",
  subtotal: "border-t border-gray-200 font-semibold dark:border-gray-700",
  grand: "border-t-2 border-gray-400 text-lg font-bold dark:border-gray-500",
};

function StatementView({ filters, page }: ViewProps) {
  const profit = useReportPage("laba", "profit", filters, page);
  const expenses = useReportPage("pengeluaran", "pengeluaran", { ...filters, search: "" }, page);
  const error = failureOf("laba", profit.error);
  if (error) return <p role="alert" className="text-sm text-red-600 dark:text-red-400">{error}</p>;
  if (!profit.data) return <p className="text-sm text-gray-500">Memuat...</p>;
  const summary = profit.data.summary ?? {};
  const lines = statementLines(summary, expenses.data?.by_category ?? []);
  return (
    <Card className="max-w-2xl p-5">
      <table className="w-full text-sm" data-testid="statement">
        <tbody>
          {lines.map((line, i) => (
            <tr key={i} className={LINE_STYLE[line.kind]}>
              <td className={`py-1.5 ${line.kind === "line" ? "pl-6" : ""}`}>{line.label}</td>
              <td className="py-1.5 text-right tabular-nums">{line.kind === "section" ? "" : statementAmount(line)}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <p className="mt-3 text-sm text-gray-500">{marginFooter(summary)}</p>
    </Card>
  );
}
