// Internal use of stock: the server takes it at layer cost and books the cost as an expense.
// A cost estimate shows before saving; the history lies below with edit and delete.
import { useState } from "react";
import { keepPreviousData, useQuery } from "@tanstack/react-query";
import { api, normalizePage, staleStock } from "../../api";
import { formatDate, formatMoney, formatQty, todayText } from "../../lib/format";
import { usePermissions } from "../../lib/usePermissions";
import { HistoryFilterBar, historyParams, useHistoryFilter } from "../HistoryFilterBar";
import { Field, Figure, ListTable } from "../ListParts";
import { pageCount, Pager } from "../Pager";
import { ProductSearchBox, type SearchProduct } from "../ProductSearchBox";
import { Button } from "../ui/Button";
import { Card } from "../ui/Card";
import { ConfirmDialog } from "../ui/ConfirmDialog";
import { DateInput } from "../ui/DateInput";
import { Dialog } from "../ui/Dialog";
import { TextInput } from "../ui/TextInput";
import { useDeletion } from "../useDeletion";
import { useSubmit } from "../useSubmit";
import { ErrorLine, NoticeLine, useNotice } from "../useNotice";
import { parseNumber } from "./quantities";

interface Usage {
  id: string;
  product_id: string;
  product_name: string;
  sku?: string | null;
  qty_base: number;
  base_unit_name?: string | null;
  total_cost: number;
  expense_date: string;
  note?: string | null;
  created_by_name?: string | null;
}

interface UsagePage {
  items: Usage[];
  total: number;
  summary?: { total_cost: number; usage_count: number };
}

interface UsageReply {
  total_cost: number;
}

const BAD_QTY = "Jumlah harus lebih dari 0";

/** A used quantity is a number above 0. */
const usedQty = (text: string) => {
  const n = parseNumber(text);
  return n !== null && n > 0 ? n : null;
};

/** "Estimasi biaya HPP FIFO: Rp ..." for this product and quantity; nothing while unknown or failed. */
function Estimate({ productId, qty }: { productId: string | null; qty: number | null }) {
  const estimate = useQuery({
    queryKey: ["stock-usages", "estimate", productId, qty],
    queryFn: () => api.estimateStockUsageCost<{ total_cost: number }>(productId!, qty!),
    enabled: productId !== null && qty !== null,
    retry: false,
  });
  if (productId === null || qty === null || !estimate.data) return null;
  return (
    <p className="text-sm text-gray-700 dark:text-gray-300" data-testid="estimate">
      Estimasi biaya HPP FIFO: {formatMoney(estimate.data.total_cost)}
    </p>
  );
}

const noteField = (note: string) => (note.trim() ? { note: note.trim() } : {});

function EditUsage({ record, onClose, onSaved }: { record: Usage; onClose: () => void; onSaved: (r: UsageReply) => void }) {
  const [qty, setQty] = useState(String(record.qty_base));
  const [date, setDate] = useState(record.expense_date.slice(0, 10));
  const [note, setNote] = useState(record.note ?? "");
  const submit = useSubmit();
  const used = usedQty(qty);

  const save = () =>
    submit.run("Gagal memperbarui", async () => {
      if (used === null) return BAD_QTY;
      const reply = await api.updateStockUsage<UsageReply>(record.id, { qty_base: used, expense_date: date, ...noteField(note) });
      void staleStock();
      onSaved(reply);
    });

  return (
    <Dialog open onClose={onClose} title="Edit Pemakaian Barang">
      <div className="flex flex-col gap-3">
        <div>
          <div className="font-medium">{record.product_name}</div>
          {record.sku ? <div className="text-sm text-gray-500">{record.sku}</div> : null}
        </div>
        <Field label={`Jumlah (${record.base_unit_name || "satuan dasar"})`}>
          <TextInput type="number" min={0} step="any" value={qty} onChange={(e) => setQty(e.target.value)} aria-label="Jumlah" />
        </Field>
        <Estimate productId={record.product_id} qty={used} />
        <Field label="Tanggal">
          <DateInput value={date} onChange={setDate} aria-label="Tanggal" />
        </Field>
        <Field label="Catatan (opsional)">
          <TextInput value={note} onChange={(e) => setNote(e.target.value)} placeholder="Mis. konsumsi owner, sampel, dll." />
        </Field>
        <ErrorLine text={submit.error} />
        <div className="flex justify-end">
          <Button onClick={save} disabled={submit.busy || used === null}>
            {submit.busy ? "Menyimpan..." : "Simpan Perubahan"}
          </Button>
        </div>
      </div>
    </Dialog>
  );
}

export function StockUsagePanel() {
  const { can } = usePermissions();
  const canWrite = can("expenses.write");
  const { notice, show } = useNotice(4000);

  const [search, setSearch] = useState("");
  const [product, setProduct] = useState<SearchProduct | null>(null);
  const [qty, setQty] = useState("");
  const [date, setDate] = useState(() => todayText());
  const [note, setNote] = useState("");
  const submit = useSubmit();
  const used = usedQty(qty);

  const filter = useHistoryFilter();
  const params = historyParams(filter);
  const history = useQuery({
    queryKey: ["stock-usages", "list", params],
    queryFn: async () => {
      const reply = await api.getStockUsages<UsagePage>(params);
      return { ...normalizePage<Usage>(reply, params.page), summary: reply?.summary };
    },
    placeholderData: keepPreviousData,
  });

  const [editing, setEditing] = useState<Usage | null>(null);
  const deletion = useDeletion((r: Usage) => api.deleteStockUsage(r.id), {
    done() {
      void staleStock();
      show("Pemakaian barang dihapus");
    },
    failed: (text) => show(text, "error"),
  });

  const clearProduct = () => {
    setProduct(null);
    setSearch("");
    setQty("");
  };

  const save = () =>
    submit.run("Gagal menyimpan", async () => {
      if (!product) return "Pilih produk terlebih dahulu";
      if (used === null) return BAD_QTY;
      const stock = product.stock_base ?? 0;
      if (stock < used) return `Stok tidak cukup (tersedia ${stock})`;
      const reply = await api.createStockUsage<UsageReply>({ product_id: product.id, qty_base: used, expense_date: date, ...noteField(note) });
      void staleStock();
      clearProduct();
      setNote("");
      show(`Pemakaian tersimpan — biaya HPP ${formatMoney(reply.total_cost)}`);
    });

  const data = history.data;
  const rows = data?.items ?? [];
  const unit = product?.base_unit_name || "satuan dasar";

  return (
    <div className="flex flex-col gap-4">
      <p className="text-sm text-gray-600 dark:text-gray-400">
        Catat pemakaian barang (mis. prive owner) dengan biaya HPP FIFO. Stok berkurang dan nilai masuk ke pengeluaran operasional serta
        laporan laba rugi.
      </p>
      <NoticeLine notice={notice} />
      <Card className="flex flex-col gap-3 p-4">
        <h2 className="font-semibold">Pemakaian Baru</h2>
        <div className="grid gap-3 md:grid-cols-2">
          <Field label="Produk" plain>
            <ProductSearchBox
              search={search}
              onSearch={setSearch}
              chosen={product}
              onChoose={(p) => {
                setProduct(p);
                setSearch(p.name);
                submit.setError("");
              }}
              onClear={clearProduct}
              describe={(p) => `Stok: ${formatQty(p.stock_base ?? 0)} ${p.base_unit_name || "pcs"}`}
            />
          </Field>
          <Field label={`Jumlah (${unit})`}>
            <TextInput
              type="number"
              min={0}
              step="any"
              value={qty}
              disabled={!product}
              onChange={(e) => setQty(e.target.value)}
              aria-label="Jumlah"
            />
          </Field>
          <Field label="Tanggal">
            <DateInput value={date} onChange={setDate} aria-label="Tanggal" />
          </Field>
          <Field label="Catatan (opsional)">
            <TextInput value={note} onChange={(e) => setNote(e.target.value)} placeholder="Mis. konsumsi owner, sampel, dll." aria-label="Catatan (opsional)" />
          </Field>
        </div>
        <Estimate productId={product?.id ?? null} qty={used} />
        <ErrorLine text={submit.error} />
        <div>
          <Button onClick={save} disabled={!canWrite || !product || used === null || submit.busy}>
            {submit.busy ? "Menyimpan..." : "Simpan Pemakaian"}
          </Button>
        </div>
      </Card>

      <Card className="flex flex-col gap-3 p-4">
        <h2 className="font-semibold">Riwayat Pemakaian</h2>
        <HistoryFilterBar filter={filter} searchPlaceholder="Cari produk..." />
        {data?.summary ? (
          <div className="grid grid-cols-2 gap-3 md:max-w-md">
            <Figure label="Total Biaya HPP" value={formatMoney(data.summary.total_cost)} />
            <Figure label="Jumlah Transaksi" value={String(data.summary.usage_count)} />
          </div>
        ) : null}
        <ListTable
          headers={["Tanggal", "Produk", "Qty", "Biaya HPP", "Catatan", "Oleh", ...(canWrite ? ["Aksi"] : [])]}
          query={history}
          empty={rows.length === 0 ? "Belum ada pemakaian barang" : null}
        >
          {rows.map((r) => (
            <tr key={r.id} className="border-t border-gray-100 dark:border-gray-800">
              <td className="px-3 py-2 whitespace-nowrap">{formatDate(r.expense_date)}</td>
              <td className="px-3 py-2">
                <div>{r.product_name}</div>
                {r.sku ? <div className="text-xs text-gray-500">{r.sku}</div> : null}
              </td>
              <td className="px-3 py-2 whitespace-nowrap">
                {formatQty(r.qty_base)} {r.base_unit_name ?? ""}
              </td>
              <td className="px-3 py-2 text-right">{formatMoney(r.total_cost)}</td>
              <td className="px-3 py-2">{r.note || "-"}</td>
              <td className="px-3 py-2">{r.created_by_name || "-"}</td>
              {canWrite ? (
                <td className="px-3 py-2 whitespace-nowrap">
                  <Button variant="ghost" size="sm" onClick={() => setEditing(r)}>
                    Edit
                  </Button>
                  <Button variant="ghost" size="sm" className="text-red-600" onClick={() => deletion.ask(r)}>
                    Hapus
                  </Button>
                </td>
              ) : null}
            </tr>
          ))}
        </ListTable>
        <Pager page={filter.page} pages={pageCount(data?.total ?? 0)} onPage={filter.setPage} suffix={data ? ` (${data.total} data)` : ""} />
      </Card>

      {editing ? (
        <EditUsage
          record={editing}
          onClose={() => setEditing(null)}
          onSaved={(reply) => {
            setEditing(null);
            show(`Pemakaian diperbarui — biaya HPP ${formatMoney(reply.total_cost)}`);
          }}
        />
      ) : null}
      <ConfirmDialog
        open={deletion.target !== null}
        title="Hapus Pemakaian Barang"
        message={`Hapus pemakaian "${deletion.target?.product_name ?? ""}"? Stok akan dikembalikan.`}
        loading={deletion.busy}
        onConfirm={deletion.confirm}
        onCancel={deletion.cancel}
      />
    </div>
  );
}
