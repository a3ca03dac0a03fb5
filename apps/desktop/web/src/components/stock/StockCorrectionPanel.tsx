// Stock corrections: a goods product's counted stock, booked by the server at layer cost, and
// the history below with edit and delete.
import { useState } from "react";
import { keepPreviousData, useQuery } from "@tanstack/react-query";
import { api, normalizePage, staleStock } from "../../api";
import { formatDateTime, formatMoney } from "../../lib/format";
import { usePermissions } from "../../lib/usePermissions";
import { HistoryFilterBar, historyParams, useHistoryFilter } from "../HistoryFilterBar";
import { pageCount, Pager } from "../Pager";
import { ProductSearchBox, type SearchProduct } from "../ProductSearchBox";
import { Button } from "../ui/Button";
import { Card } from "../ui/Card";
import { ConfirmDialog } from "../ui/ConfirmDialog";
import { Dialog } from "../ui/Dialog";
import { TextInput } from "../ui/TextInput";
import { useDeletion } from "../useDeletion";
import { useSubmit } from "../useSubmit";
import { ErrorLine, NoticeLine, useNotice } from "../useNotice";
import { parseNumber, REASONS, reasonLabel, signedWholeText, wholeText, type ReasonCode } from "./quantities";
import { Field, ListTable, SELECT_CLASS, signedTone } from "../ListParts";

interface Correction {
  id: string;
  product_id?: string;
  product_name: string;
  sku?: string | null;
  qty_before: number;
  qty_after: number;
  qty_delta: number;
  reason: string;
  note?: string | null;
  total_cost?: number | null;
  created_by_name?: string | null;
  created_at: string;
}

interface CorrectionReply {
  qty_before: number;
  qty_after: number;
}

const BAD_QTY = "Stok setelah koreksi harus angka ≥ 0";

/** The counted stock when it is a number of at least 0. */
const countedStock = (text: string) => {
  const n = parseNumber(text);
  return n !== null && n >= 0 ? n : null;
};

function ReasonSelect({ value, onChange }: { value: string; onChange: (v: ReasonCode) => void }) {
  return (
    <select
      aria-label="Alasan"
      className={SELECT_CLASS}
      value={value}
      onChange={(e) => onChange(e.target.value as ReasonCode)}
    >
      {REASONS.map((r) => (
        <option key={r.code} value={r.code}>
          {r.select}
        </option>
      ))}
    </select>
  );
}

function Difference({ label, diff }: { label: string; diff: number | null }) {
  if (diff === null || diff === 0) return null;
  return (
    <p className={`text-sm font-medium ${signedTone(diff)}`} data-testid="difference">
      {label}
      {signedWholeText(diff)}
    </p>
  );
}

/** The product's stock now, which sales since the record may have moved. */
function useCurrentStock(record: Correction) {
  return useQuery({
    queryKey: ["products", "correction-stock", record.product_id, record.sku, record.product_name],
    staleTime: 0,
    queryFn: async () => {
      const reply = await api.getProductsPage<unknown>({ page: 1, limit: 100, product_type: "barang", search: record.sku || record.product_name });
      const items = Array.isArray(reply) ? reply : ((reply as { items?: unknown[] })?.items ?? []);
      const found = (items as { id?: string; stock_base?: number | null }[]).find((p) => p.id === record.product_id);
      return found ? (found.stock_base ?? 0) : null;
    },
  });
}

function EditCorrection({ record, onClose, onSaved }: { record: Correction; onClose: () => void; onSaved: (r: CorrectionReply) => void }) {
  const [qty, setQty] = useState(String(record.qty_after));
  const [reason, setReason] = useState<string>(record.reason);
  const [note, setNote] = useState(record.note ?? "");
  const submit = useSubmit();
  const counted = countedStock(qty);
  const stock = useCurrentStock(record);
  const current = typeof stock.data === "number" ? stock.data : null;
  // The edit undoes this correction first: it starts from the stock now less the record's own
  // difference, which is the `qty_before` the server answers and the history then shows.
  const before = current === null ? record.qty_before : current - record.qty_delta;
  const typed = parseNumber(qty);

  const save = () =>
    submit.run("Gagal memperbarui", async () => {
      if (counted === null) return BAD_QTY;
      const reply = await api.updateStockAdjustment<CorrectionReply>(record.id, {
        qty_after: counted,
        reason,
        ...(note.trim() ? { note: note.trim() } : {}),
      });
      void staleStock();
      onSaved(reply);
    });

  return (
    <Dialog open onClose={onClose} title="Edit Koreksi Stok">
      <div className="flex flex-col gap-3">
        <div>
          <div className="font-medium">{record.product_name}</div>
          <div className="text-sm text-gray-600 dark:text-gray-400" data-testid="stock-before">
            Stok sebelum koreksi ini: {stock.isPending ? "…" : wholeText(before)}
          </div>
          <div className="text-sm text-gray-600 dark:text-gray-400" data-testid="current-stock">
            Stok saat ini: {current === null ? (stock.isPending ? "…" : "-") : wholeText(current)}
          </div>
        </div>
        <Field label="Stok setelah koreksi">
          <TextInput type="number" min={0} step="any" value={qty} onChange={(e) => setQty(e.target.value)} aria-label="Stok setelah koreksi" />
        </Field>
        <Difference label="Selisih dari stok awal: " diff={typed === null || stock.isPending ? null : typed - before} />
        <Field label="Alasan">
          <ReasonSelect value={reason} onChange={setReason} />
        </Field>
        <Field label="Catatan (opsional)">
          <TextInput value={note} onChange={(e) => setNote(e.target.value)} placeholder="Detail tambahan..." />
        </Field>
        <p className="text-xs text-gray-500">
          Mengubah koreksi akan membatalkan transaksi lama lalu menerapkan nilai baru (stok, FIFO, dan pengeluaran terkait disesuaikan).
        </p>
        <ErrorLine text={submit.error} />
        <div className="flex justify-end">
          <Button onClick={save} disabled={submit.busy}>
            {submit.busy ? "Menyimpan..." : "Simpan Perubahan"}
          </Button>
        </div>
      </div>
    </Dialog>
  );
}

export function StockCorrectionPanel() {
  const { can } = usePermissions();
  const canWrite = can("products.write");
  const { notice, show } = useNotice(3000);

  const [search, setSearch] = useState("");
  const [product, setProduct] = useState<SearchProduct | null>(null);
  const [qty, setQty] = useState("");
  const [reason, setReason] = useState<ReasonCode>("opname");
  const [note, setNote] = useState("");
  const submit = useSubmit();

  const filter = useHistoryFilter();
  const params = historyParams(filter);
  const history = useQuery({
    queryKey: ["stock-adjustments", params],
    queryFn: async () => normalizePage<Correction>(await api.getStockAdjustments(params), params.page),
    placeholderData: keepPreviousData,
  });

  const [editing, setEditing] = useState<Correction | null>(null);
  const deletion = useDeletion((r: Correction) => api.deleteStockAdjustment(r.id), {
    done() {
      void staleStock();
      show("Koreksi stok dihapus");
    },
    failed: (text) => show(text, "error"),
  });

  const clearProduct = () => {
    setProduct(null);
    setSearch("");
    setQty("");
  };
  const typed = parseNumber(qty);
  const diff = product && typed !== null ? typed - (product.stock_base ?? 0) : null;

  const save = () =>
    submit.run("Gagal menyimpan", async () => {
      if (!product) return "Pilih produk terlebih dahulu";
      const counted = countedStock(qty);
      if (counted === null) return BAD_QTY;
      const trimmed = note.trim();
      const reply = await api.createStockAdjustment<CorrectionReply>({
        product_id: product.id,
        qty_after: counted,
        reason,
        ...(trimmed ? { note: trimmed } : {}),
      });
      void staleStock();
      clearProduct();
      setNote("");
      show(`Koreksi tersimpan (${wholeText(reply.qty_before)} → ${wholeText(reply.qty_after)})`);
    });

  const page = history.data;
  const pages = pageCount(page?.total ?? 0);
  const rows = page?.items ?? [];

  return (
    <div className="flex flex-col gap-4">
      <p className="text-sm text-gray-600 dark:text-gray-400">
        Koreksi stok untuk opname, barang rusak/hilang, atau selisih persediaan. Stok minus otomatis dicatat sebagai kerugian HPP FIFO
        (kategori Selisih Persediaan) dan masuk laporan laba/rugi. Stok plus tercatat sebagai penyesuaian nilai persediaan di laba/rugi.
      </p>
      <NoticeLine notice={notice} />
      <Card className="flex flex-col gap-3 p-4">
        <h2 className="font-semibold">Koreksi Baru</h2>
        <div className="grid gap-3 md:grid-cols-2">
          <Field label="Produk" plain>
            <ProductSearchBox
              search={search}
              onSearch={setSearch}
              chosen={product}
              onChoose={(p) => {
                setProduct(p);
                setSearch(p.name);
                setQty(String(p.stock_base ?? 0));
                submit.setError("");
              }}
              onClear={clearProduct}
              describe={(p) => `Stok saat ini: ${wholeText(p.stock_base ?? 0)} ${p.base_unit_name || "pcs"}`}
            />
          </Field>
          <Field label="Stok setelah koreksi">
            <TextInput
              type="number"
              min={0}
              step="any"
              value={qty}
              disabled={!product}
              onChange={(e) => setQty(e.target.value)}
              aria-label="Stok setelah koreksi"
            />
          </Field>
          <Field label="Alasan">
            <ReasonSelect value={reason} onChange={setReason} />
          </Field>
          <Field label="Catatan (opsional)">
            <TextInput value={note} onChange={(e) => setNote(e.target.value)} placeholder="Detail tambahan..." aria-label="Catatan (opsional)" />
          </Field>
        </div>
        <Difference label="Selisih: " diff={diff} />
        <ErrorLine text={submit.error} />
        <div>
          <Button onClick={save} disabled={!product || submit.busy || !canWrite}>
            {submit.busy ? "Menyimpan..." : "Simpan Koreksi"}
          </Button>
        </div>
      </Card>

      <Card className="flex flex-col gap-3 p-4">
        <h2 className="font-semibold">Riwayat Koreksi</h2>
        <HistoryFilterBar filter={filter} searchPlaceholder="Cari produk..." />
        <ListTable
          headers={["Tanggal", "Produk", "Alasan", "Sebelum", "Sesudah", "Selisih", "Nilai HPP", "Catatan", "Oleh", ...(canWrite ? ["Aksi"] : [])]}
          query={history}
          empty={rows.length === 0 ? "Belum ada koreksi stok" : null}
        >
          {rows.map((r) => (
            <tr key={r.id} className="border-t border-gray-100 dark:border-gray-800">
              <td className="px-3 py-2 whitespace-nowrap">{formatDateTime(r.created_at)}</td>
              <td className="px-3 py-2">
                <div>{r.product_name}</div>
                {r.sku ? <div className="text-xs text-gray-500">{r.sku}</div> : null}
              </td>
              <td className="px-3 py-2">{reasonLabel(r.reason)}</td>
              <td className="px-3 py-2 text-right">{wholeText(r.qty_before)}</td>
              <td className="px-3 py-2 text-right">{wholeText(r.qty_after)}</td>
              <td className={`px-3 py-2 text-right ${r.qty_delta > 0 ? signedTone(1) : signedTone(-1)}`}>{signedWholeText(r.qty_delta)}</td>
              <td className="px-3 py-2 text-right">{(r.total_cost ?? 0) > 0 ? formatMoney(r.total_cost) : "—"}</td>
              <td className="px-3 py-2">{r.note || "-"}</td>
              <td className="px-3 py-2">{r.created_by_name || "-"}</td>
              {canWrite ? (
                <td className="px-3 py-2 whitespace-nowrap">
                  <Button variant="ghost" size="sm" onClick={() => setEditing(r)}>
                    Edit
                  </Button>
                  <Button
                    variant="ghost"
                    size="sm"
                    className="text-red-600"
                    onClick={() => deletion.ask(r)}
                  >
                    Hapus
                  </Button>
                </td>
              ) : null}
            </tr>
          ))}
        </ListTable>
        <Pager page={filter.page} pages={pages} onPage={filter.setPage} suffix={page ? ` (${page.total} data)` : ""} />
      </Card>

      {editing ? (
        <EditCorrection
          record={editing}
          onClose={() => setEditing(null)}
          onSaved={(reply) => {
            setEditing(null);
            show(`Koreksi diperbarui (${wholeText(reply.qty_before)} → ${wholeText(reply.qty_after)})`);
          }}
        />
      ) : null}
      <ConfirmDialog
        open={deletion.target !== null}
        title="Hapus Koreksi Stok"
        message={`Hapus koreksi stok "${deletion.target?.product_name ?? ""}"? Stok dan pengeluaran terkait akan dikembalikan.`}
        loading={deletion.busy}
        error={deletion.error}
        onConfirm={deletion.confirm}
        onCancel={deletion.cancel}
      />
    </div>
  );
}
