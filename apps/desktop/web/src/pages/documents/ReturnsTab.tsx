// The returns tab of the sales and purchases screens: the list with its search and pages, the
// detail, the printed note, deletion, and the return dialog for a new or a changed return.
import { useState } from "react";
import { keepPreviousData, useQuery, useQueryClient } from "@tanstack/react-query";
import { Eye, Pencil, Plus, Printer, Trash2 } from "lucide-react";
import { markStale, staleStock } from "../../api";
import { ListTable } from "../../components/ListParts";
import { errorText, ErrorLine } from "../../components/useNotice";
import { Button } from "../../components/ui/Button";
import { Card } from "../../components/ui/Card";
import { Dialog } from "../../components/ui/Dialog";
import { TextInput } from "../../components/ui/TextInput";
import { formatDateTime, formatMoney } from "../../lib/format";
import { usePermissions } from "../../lib/usePermissions";
import { refundLabel } from "./labels";
import { ReturnDialog, type ReturnDialogMode } from "./ReturnDialog";
import type { ReturnKind, ReturnRow, ReturnView } from "./returnKinds";
import { DocumentLines, Facts, PagedFooter, receiptOptions, ROW, RowButton, TD } from "./ui";

export function ReturnsTab({ kind }: { kind: ReturnKind }) {
  const queryClient = useQueryClient();
  const { can } = usePermissions();
  const canWrite = can(kind.writePermission);
  const [page, setPage] = useState(1);
  const [search, setSearch] = useState("");
  const [error, setError] = useState("");
  const [detailId, setDetailId] = useState<string | null>(null);
  const [dialog, setDialog] = useState<ReturnDialogMode | null>(null);
  const [printing, setPrinting] = useState<string | null>(null);
  const [deleting, setDeleting] = useState(false);

  const term = search.trim();
  const list = useQuery({
    queryKey: [kind.listKey, "list", page, term],
    queryFn: () => kind.list(page, term),
    placeholderData: keepPreviousData,
  });
  const rows = list.data?.items ?? [];

  async function print(id: string) {
    setPrinting(id);
    try {
      await kind.print(await kind.get(id), receiptOptions());
    } catch (e) {
      setError(errorText(e, "Gagal mencetak struk"));
    } finally {
      setPrinting(null);
    }
  }

  async function remove(row: ReturnRow) {
    if (!window.confirm(kind.deleteQuestion(row))) return;
    setDeleting(true);
    try {
      await kind.remove(row.id);
      setError("");
      void markStale(kind.staleKeys, queryClient);
      void staleStock(queryClient);
    } catch (e) {
      setError(errorText(e, "Gagal menghapus retur"));
    } finally {
      setDeleting(false);
    }
  }

  const headers = ["No. Retur", "Tanggal", "Invoice Asal", kind.partyLabel, "Total Retur", ...(kind.hasRefund ? ["Refund"] : []), "Item", "Aksi"];
  const empty = rows.length ? null : term ? "Tidak ada retur yang cocok" : kind.emptyList;
  return (
    <div className="flex flex-col gap-3">
      <div className="flex flex-wrap items-center justify-between gap-2">
        <div className="w-full max-w-md">
          <TextInput
            placeholder={kind.listSearch}
            aria-label="Cari retur"
            value={search}
            onChange={(e) => {
              setSearch(e.target.value);
              setPage(1);
            }}
          />
        </div>
        {canWrite ? (
          <Button onClick={() => setDialog({ kind: "create" })}>
            <Plus className="h-4 w-4" />
            Buat Retur
          </Button>
        ) : null}
      </div>
      <ErrorLine text={error} />
      <Card>
        <ListTable headers={headers} query={list} empty={empty}>
          {rows.map((r) => (
            <tr key={r.id} className={ROW}>
              <td className={`${TD} font-medium`}>{r.return_no}</td>
              <td className={TD}>{formatDateTime(r.created_at)}</td>
              <td className={TD}>{r.invoice_no}</td>
              <td className={TD}>{r.party_name || "-"}</td>
              <td className={TD}>{formatMoney(r.total)}</td>
              {kind.hasRefund ? <td className={TD}>{refundLabel(r.refund_method)}</td> : null}
              <td className={TD}>{r.item_count ?? "-"}</td>
              <td className={TD}>
                <div className="flex gap-1">
                  <RowButton label="Detail" icon={Eye} onClick={() => setDetailId(r.id)} />
                  <RowButton label="Cetak struk" icon={Printer} onClick={() => void print(r.id)} disabled={printing === r.id} />
                  {canWrite ? (
                    <>
                      <RowButton label="Edit retur" icon={Pencil} onClick={() => setDialog({ kind: "edit", row: r })} />
                      <RowButton label="Hapus retur" icon={Trash2} danger onClick={() => void remove(r)} disabled={deleting} />
                    </>
                  ) : null}
                </div>
              </td>
            </tr>
          ))}
        </ListTable>
        <PagedFooter page={page} total={list.data?.total ?? 0} noun="retur" onPage={setPage} />
      </Card>
      {detailId ? <ReturnDetail kind={kind} id={detailId} onClose={() => setDetailId(null)} onPrint={print} printing={printing === detailId} /> : null}
      {dialog ? (
        <ReturnDialog
          // A new key per opening: the dialog starts afresh.
          key={dialog.kind === "edit" ? dialog.row.id : "new"}
          kind={kind}
          mode={dialog}
          onClose={() => setDialog(null)}
          onEditFailed={(text) => {
            setDialog(null);
            setError(text);
          }}
        />
      ) : null}
    </div>
  );
}

function ReturnDetail({ kind, id, onClose, onPrint, printing }: { kind: ReturnKind; id: string; onClose: () => void; onPrint: (id: string) => void; printing: boolean }) {
  const detail = useQuery({ queryKey: [kind.listKey, "detail", id], queryFn: () => kind.get(id) });
  const d: ReturnView | undefined = detail.data;
  return (
    <Dialog open onClose={onClose} title={d ? `Detail ${d.return_no}` : "Detail Retur"} size="lg">
      {detail.isPending ? <p className="text-sm text-gray-500">Memuat...</p> : null}
      {detail.isError ? <ErrorLine text={errorText(detail.error, "Gagal memuat retur")} /> : null}
      {d ? (
        <div className="flex flex-col gap-4 text-sm">
          <Facts
            rows={[
              ["Invoice Asal", d.invoice_no],
              ["Tanggal", formatDateTime(d.created_at)],
              [kind.partyLabel, d.party_name || "-"],
              ["Refund", kind.hasRefund && refundLabel(d.refund_method)],
              ["Catatan", d.note],
            ]}
          />
          <DocumentLines items={d.items} />
          <div className="flex items-center justify-between font-semibold">
            <span>Total Retur</span>
            <span>{formatMoney(d.total)}</span>
          </div>
          <div className="flex justify-end">
            <Button onClick={() => onPrint(d.id)} disabled={printing}>
              <Printer className="h-4 w-4" />
              Cetak Struk
            </Button>
          </div>
        </div>
      ) : null}
    </Dialog>
  );
}
