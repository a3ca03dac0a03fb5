// The purchase history: newest first, 25 a page, with reprint, edit and delete.
import { useState } from "react";
import { keepPreviousData, useQuery, useQueryClient } from "@tanstack/react-query";
import { Pencil, Printer, Trash2 } from "lucide-react";
import { api, markStale, staleStock } from "../../api";
import { ListTable } from "../../components/ListParts";
import { errorText, ErrorLine, type NoticeKind } from "../../components/useNotice";
import { Badge } from "../../components/ui/Badge";
import { Card } from "../../components/ui/Card";
import { formatDateTime, formatMoney } from "../../lib/format";
import { printPurchaseNote, purchaseNoteInput } from "../../lib/receipt";
import { usePermissions } from "../../lib/usePermissions";
import { fetchComplete } from "../documents/fetchDocument";
import { purchaseStatusLabel, purchaseStatusVariant } from "../documents/labels";
import { PagedFooter, receiptOptions, ROW, RowButton, TD } from "../documents/ui";
import { PurchaseEditDialog } from "./PurchaseEditDialog";
import type { Goods, PurchaseDetail, PurchaseRow, Supplier } from "./types";

export interface HistoryProps {
  page: number;
  onPage: (page: number) => void;
  suppliers: Supplier[];
  goods: Goods[];
  notify: (text: string, kind?: NoticeKind) => void;
}

const HEADERS = ["No. Faktur", "Supplier", "Tanggal", "Total", "Status", "Aksi"];

export function History({ page, onPage, suppliers, goods, notify }: HistoryProps) {
  const queryClient = useQueryClient();
  const { can } = usePermissions();
  const [error, setError] = useState("");
  const [printing, setPrinting] = useState<string | null>(null);
  const [deleting, setDeleting] = useState(false);
  const [editId, setEditId] = useState<string | null>(null);
  const [editLoading, setEditLoading] = useState(false);

  const list = useQuery({
    queryKey: ["purchases", page],
    queryFn: () => api.getPurchasesPage<PurchaseRow>({ page, limit: 25 }),
    placeholderData: keepPreviousData,
  });
  const rows = list.data?.items ?? [];

  async function reprint(id: string) {
    setPrinting(id);
    try {
      const detail = await fetchComplete<PurchaseDetail>(api.getPurchase, id);
      await printPurchaseNote(purchaseNoteInput(detail as unknown as Record<string, unknown>), receiptOptions());
    } catch (e) {
      notify(errorText(e, "Gagal mencetak struk"), "error");
    } finally {
      setPrinting(null);
    }
  }

  async function remove(row: PurchaseRow) {
    setError("");
    if (!window.confirm(`Hapus pembelian ${row.invoice_no}?\n\nStok barang akan dikurangi. Tindakan ini tidak dapat dibatalkan.`)) return;
    setDeleting(true);
    try {
      await api.deletePurchase(row.id);
      void markStale([["purchases"], ["payables"]], queryClient);
      void staleStock(queryClient);
      setError("");
      notify("Pembelian berhasil dihapus");
    } catch (e) {
      const text = errorText(e, "Gagal menghapus pembelian");
      setError(text);
      notify(text, "error");
    } finally {
      setDeleting(false);
    }
  }

  return (
    <section className="flex flex-col gap-2">
      <h2 className="text-lg font-semibold">Riwayat Pembelian</h2>
      <ErrorLine text={error} />
      <Card>
        <ListTable headers={HEADERS} query={list} empty={rows.length ? null : "Belum ada pembelian"}>
          {rows.map((p) => (
            <tr key={p.id} className={ROW}>
              <td className={`${TD} font-medium`}>{p.invoice_no}</td>
              <td className={TD}>{p.supplier_name || "-"}</td>
              <td className={TD}>{formatDateTime(p.created_at)}</td>
              <td className={TD}>{formatMoney(p.total)}</td>
              <td className={TD}>
                <Badge variant={purchaseStatusVariant(p.payment_status)}>{purchaseStatusLabel(p.payment_status)}</Badge>
              </td>
              <td className={TD}>
                <div className="flex gap-1">
                  <RowButton label="Cetak struk" icon={Printer} onClick={() => void reprint(p.id)} disabled={printing === p.id} />
                  {can("purchases.write") ? <RowButton label="Edit pembelian" icon={Pencil} onClick={() => setEditId(p.id)} disabled={editLoading} /> : null}
                  {can("purchases.delete") ? <RowButton label="Hapus pembelian" icon={Trash2} danger onClick={() => void remove(p)} disabled={deleting} /> : null}
                </div>
              </td>
            </tr>
          ))}
        </ListTable>
        <PagedFooter page={page} total={list.data?.total ?? 0} noun="pembelian" onPage={onPage} />
      </Card>
      {editId ? (
        <PurchaseEditDialog
          key={editId}
          id={editId}
          suppliers={suppliers}
          goods={goods}
          onLoading={setEditLoading}
          onClose={() => setEditId(null)}
          onSaved={() => notify("Pembelian berhasil diperbarui")}
        />
      ) : null}
    </section>
  );
}
