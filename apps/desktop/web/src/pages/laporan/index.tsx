// The reports screen: /laporan shows today's dashboard and the catalogue; /laporan/:reportId
// one report with its filter bar (typed values; the view shows the applied ones), its export
// buttons and its view.
import { useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { Link, Navigate, useNavigate, useParams } from "react-router";
import { ArrowLeft } from "lucide-react";
import { api } from "../../api";
import { Button } from "../../components/ui/Button";
import { Card } from "../../components/ui/Card";
import { DateInput } from "../../components/ui/DateInput";
import { TextInput } from "../../components/ui/TextInput";
import { ErrorLine } from "../../components/useNotice";
import { firstOfMonthText, todayText } from "../../lib/format";
import { hasSearch, isReportId, type ReportFilters, type ReportId } from "../../lib/report-docs";
import { useSession } from "../../stores/session";
import { PRESETS, presetRange, visibleCatalogue } from "./catalogue";
import { type Dashboard, dashboardCards } from "./dashboard";
import { exportCsv, exportPdf, printReport } from "./exports";
import { ReportView } from "./views";

export default function ReportsScreen() {
  const { reportId } = useParams();
  const settings = useSession((s) => s.settings);
  const taxOn = settings?.tax_enabled === true;
  if (reportId === undefined) return <ListPage taxOn={taxOn} />;
  // The tax report waits for the settings before it is judged.
  if (reportId === "pajak" && settings === null) return <div className="p-6 text-sm text-gray-500">Memuat...</div>;
  if (!isReportId(reportId) || (reportId === "pajak" && !taxOn)) return <Navigate to="/laporan" replace />;
  return <ReportPage id={reportId} taxOn={taxOn} />;
}

// Shown fresh on every visit and whenever the window comes back.
const ALWAYS_FRESH = { staleTime: 0, refetchOnMount: "always", refetchOnWindowFocus: "always" } as const;

function ListPage({ taxOn }: { taxOn: boolean }) {
  const dashboard = useQuery({ queryKey: ["dashboard"], queryFn: () => api.getDashboard<Dashboard>(), ...ALWAYS_FRESH });
  const stock = useQuery({
    queryKey: ["report", "stok", "dashboard"],
    queryFn: () => api.getStockReport<{ summary?: { low_stock_alert_count?: number } }>({ page: 1, limit: 1 }),
    ...ALWAYS_FRESH,
  });
  const d = dashboard.data ?? {};
  const lowStock = stock.data?.summary?.low_stock_alert_count ?? d.low_stock_count ?? 0;
  const cards = dashboardCards(d, lowStock);

  return (
    <div className="flex flex-col gap-5 p-6">
      <h1 className="text-2xl font-semibold">Laporan</h1>
      <ErrorLine text={dashboard.error instanceof Error ? dashboard.error.message || "Gagal memuat dashboard" : null} />
      <div className="grid grid-cols-2 gap-3 md:grid-cols-4">
        {cards.map(({ label, value, note }) => (
          <Card key={label} className="p-4">
            <div className="text-xs text-gray-500">{label}</div>
            <div className="mt-1 text-xl font-semibold" data-testid={`dashboard-${label}`}>
              {value}
            </div>
            {note && <div className="mt-1 text-xs text-gray-500">{note}</div>}
          </Card>
        ))}
      </div>
      <p className="text-sm text-gray-600 dark:text-gray-400">Pilih kategori laporan di bawah untuk melihat detail, ekspor CSV, atau cetak PDF.</p>
      {visibleCatalogue(taxOn).map((group) => (
        <section key={group.id} className="flex flex-col gap-2" aria-label={group.label}>
          <div>
            <h2 className="text-lg font-semibold">{group.label}</h2>
            <p className="text-sm text-gray-500">{group.description}</p>
          </div>
          <div className="grid gap-3 sm:grid-cols-2 lg:grid-cols-3">
            {group.reports.map((r) => (
              <Link
                key={r.id}
                to={`/laporan/${r.id}`}
                className="rounded-xl border border-gray-200 bg-white p-4 shadow-sm hover:border-teal-600 dark:border-gray-700 dark:bg-gray-900"
              >
                <div className="font-medium">{r.label}</div>
                <div className="text-sm text-gray-500">{r.description}</div>
              </Link>
            ))}
          </div>
        </section>
      ))}
    </div>
  );
}

const initialFilters = (): ReportFilters => ({ from: firstOfMonthText(), to: todayText(), search: "", lowStockOnly: false });

type Operation = (id: ReportId, filters: ReportFilters) => Promise<string>;

function ReportPage({ id, taxOn }: { id: ReportId; taxOn: boolean }) {
  const navigate = useNavigate();
  const [typed, setTyped] = useState(initialFilters);
  const [applied, setApplied] = useState(typed);
  // Page and message belong to the open report: another one starts on page 1 with no
  // message, and never asks for the previous report's page on its way there.
  const [pageOf, setPageOf] = useState({ id, page: 1 });
  const [messageOf, setMessageOf] = useState({ id, text: "" });
  const page = pageOf.id === id ? pageOf.page : 1;
  const message = messageOf.id === id ? messageOf.text : "";
  const setPage = (next: number) => setPageOf({ id, page: next });
  const setMessage = (text: string) => setMessageOf({ id, text });
  const [busy, setBusy] = useState(false);
  const reports = visibleCatalogue(taxOn).flatMap((g) => g.reports);
  const label = reports.find((r) => r.id === id)?.label ?? "";

  const type = (fields: Partial<ReportFilters>) => setTyped((f) => ({ ...f, ...fields }));
  const apply = () => {
    setApplied(typed);
    setPage(1);
  };
  const run = async (operation: Operation) => {
    if (busy) return;
    setBusy(true);
    setMessage("");
    try {
      setMessage(await operation(id, typed));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="flex flex-col gap-4 p-6">
      <div>
        <Button variant="ghost" size="sm" onClick={() => navigate("/laporan")}>
          <ArrowLeft className="h-4 w-4" /> Kembali ke daftar laporan
        </Button>
      </div>
      <h1 className="text-2xl font-semibold">{label}</h1>
      <div className="flex flex-wrap gap-2" aria-label="Pilih laporan">
        {reports.map((r) => (
          <Button key={r.id} size="sm" variant={r.id === id ? "primary" : "secondary"} aria-current={r.id === id ? "page" : undefined} onClick={() => navigate(`/laporan/${r.id}`)}>
            {r.label}
          </Button>
        ))}
      </div>

      <Card className="flex flex-wrap items-end gap-3 p-4">
        <label className="flex flex-col gap-1 text-sm text-gray-600 dark:text-gray-400">
          Dari
          <DateInput className="w-36" value={typed.from} onChange={(from) => type({ from })} aria-label="Dari" />
        </label>
        <label className="flex flex-col gap-1 text-sm text-gray-600 dark:text-gray-400">
          Sampai
          <DateInput className="w-36" value={typed.to} onChange={(to) => type({ to })} aria-label="Sampai" />
        </label>
        {hasSearch(id) ? (
          <label className="flex flex-col gap-1 text-sm text-gray-600 dark:text-gray-400">
            Cari
            <TextInput className="w-56" placeholder="Invoice, nama..." value={typed.search} onChange={(e) => type({ search: e.target.value })} />
          </label>
        ) : null}
        {id === "stok" ? (
          <label className="flex items-center gap-2 pb-2 text-sm">
            <input type="checkbox" checked={typed.lowStockOnly} onChange={(e) => type({ lowStockOnly: e.target.checked })} />
            Stok menipis saja
          </label>
        ) : null}
        {PRESETS.map(([preset, text]) => (
          <Button key={preset} variant="ghost" size="sm" onClick={() => type(presetRange(preset))}>
            {text}
          </Button>
        ))}
        <Button onClick={apply} disabled={busy}>
          Terapkan
        </Button>
        <Button variant="secondary" onClick={() => run(exportCsv)} disabled={busy}>
          {busy ? "Menyimpan..." : "Export CSV"}
        </Button>
        <Button variant="secondary" onClick={() => run(exportPdf)} disabled={busy}>
          Simpan PDF
        </Button>
        <Button variant="secondary" onClick={() => run(printReport)} disabled={busy}>
          Cetak PDF
        </Button>
      </Card>
      {message ? (
        <p role="status" className="text-sm text-gray-700 dark:text-gray-300">
          {message}
        </p>
      ) : null}

      <ReportView id={id} filters={applied} page={page} onPage={setPage} />
    </div>
  );
}
