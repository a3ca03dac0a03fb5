// The sales screen: the sale history with detail, reprint, edit and delete, and the returns tab.
import { useState } from "react";
import { keepPreviousData, useQuery, useQueryClient } from "@tanstack/react-query";
import { Eye, Pencil, Printer, Trash2 } from "lucide-react";
import { api, markStale, staleStock } from "../../api";
import { ListTable, Tabs } from "../../components/ListParts";
import { errorText, ErrorLine } from "../../components/useNotice";
import { Badge } from "../../components/ui/Badge";
import { Card } from "../../components/ui/Card";
import { TextInput } from "../../components/ui/TextInput";
import { formatDateTime, formatMoney } from "../../lib/format";
import { usePermissions } from "../../lib/usePermissions";
import { methodLabel, saleStatusLabel, saleStatusVariant } from "../documents/labels";
import { SALE_RETURNS } from "../documents/returnKinds";
import { ReturnsTab } from "../documents/ReturnsTab";
import { Heading, PagedFooter, ROW, RowButton, TD } from "../documents/ui";
import { fetchSale, printSale } from "./printSale";
import { SaleDetailDialog } from "./SaleDetailDialog";
import { SaleEditDialog } from "./SaleEditDialog";
import type { SaleRow } from "./types";

type Tab = "list" | "returns";

export default function SalesScreen() {
  const [tab, setTab] = useState<Tab>("list");
  return (
    <div className="flex flex-col gap-4 p-6">
      <Heading>Penjualan</Heading>
      <Tabs
        items={[
          ["list", "Daftar Penjualan"],
          ["returns", "Retur Penjualan"],
        ]}
        active={tab}
        onChange={setTab}
      />
      {/* The list keeps its page and search while the returns tab, which starts afresh, is shown. */}
      <div hidden={tab !== "list"}>
        <SaleList />
      </div>
      {tab === "returns" ? <ReturnsTab kind={SALE_RETURNS} /> : null}
    </div>
  );
}

const HEADERS = ["Invoice", "Tanggal", "Pelanggan", "Kasir", "Total", "Bayar", "Status", "Item", "Aksi"];

function SaleList() {
  const queryClient = useQueryClient();
  const { can } = usePermissions();
  const canChange = can("sales.delete");
  const [page, setPage] = useState(1);
  const [search, setSearch] = useState("");
  const [error, setError] = useState("");
  const [detailId, setDetailId] = useState<string | null>(null);
  const [editId, setEditId] = useState<string | null>(null);
  const [editLoading, setEditLoading] = useState(false);
  const [deleting, setDeleting] = useState(false);

  const term = search.trim();
  const list = useQuery({
    queryKey: ["sales", "list", page, term],
    queryFn: () => api.getSalesPage<SaleRow>({ page, limit: 25, ...(term ? { search: term } : {}) }),
    placeholderData: keepPreviousData,
  });
  const rows = list.data?.items ?? [];

  async function reprint(id: string) {
    let sale;
    try {
      sale = await fetchSale(id);
    } catch (e) {
      setError(errorText(e, "Gagal memuat faktur untuk cetak"));
      return;
    }
    try {
      await printSale(sale);
    } catch (e) {
      window.alert(errorText(e, "Gagal mencetak struk"));
    }
  }

  async function remove(row: SaleRow) {
    setError("");
    const question = `Hapus penjualan ${row.invoice_no}?\n\nStok barang akan dikembalikan. Tindakan ini tidak dapat dibatalkan.`;
    if (!window.confirm(question)) return;
    setDeleting(true);
    try {
      await api.deleteSale(row.id);
      void markStale([["sales"], ["receivables"]], queryClient);
      void staleStock(queryClient);
      setError("");
    } catch (e) {
      setError(errorText(e, "Gagal menghapus penjualan"));
    } finally {
      setDeleting(false);
    }
  }

  const empty = rows.length ? null : term ? "Tidak ada penjualan yang cocok" : "Belum ada penjualan";
  return (
    <div className="flex flex-col gap-3">
      <div className="w-full max-w-md">
        <TextInput
          placeholder="Cari invoice, pelanggan, kasir..."
          aria-label="Cari penjualan"
          value={search}
          onChange={(e) => {
            setSearch(e.target.value);
            setPage(1);
          }}
        />
      </div>
      <ErrorLine text={error} />
      <Card>
        <ListTable headers={HEADERS} query={list} empty={empty}>
          {rows.map((s) => (
            <tr key={s.id} className={ROW}>
              <td className={`${TD} font-medium`}>{s.invoice_no}</td>
              <td className={TD}>{formatDateTime(s.created_at)}</td>
              <td className={TD}>{s.customer_name || "-"}</td>
              <td className={TD}>{s.created_by_name || "-"}</td>
              <td className={TD}>{formatMoney(s.total)}</td>
              <td className={TD}>{methodLabel(s.payment_method)}</td>
              <td className={TD}>
                <Badge variant={saleStatusVariant(s.payment_status)}>{saleStatusLabel(s.payment_method, s.payment_status)}</Badge>
              </td>
              <td className={TD}>{s.item_count ?? "-"}</td>
              <td className={TD}>
                <div className="flex gap-1">
                  <RowButton label="Detail" icon={Eye} onClick={() => setDetailId(s.id)} />
                  <RowButton label="Cetak struk" icon={Printer} onClick={() => void reprint(s.id)} />
                  {canChange ? (
                    <>
                      <RowButton label="Edit penjualan" icon={Pencil} onClick={() => setEditId(s.id)} disabled={editLoading} />
                      <RowButton label="Hapus penjualan" icon={Trash2} danger onClick={() => void remove(s)} disabled={deleting} />
                    </>
                  ) : null}
                </div>
              </td>
            </tr>
          ))}
        </ListTable>
        <PagedFooter page={page} total={list.data?.total ?? 0} noun="penjualan" onPage={setPage} />
      </Card>
      {detailId ? <SaleDetailDialog id={detailId} onClose={() => setDetailId(null)} /> : null}
      {editId ? <SaleEditDialog key={editId} id={editId} onLoading={setEditLoading} onClose={() => setEditId(null)} /> : null}
    </div>
  );
}
