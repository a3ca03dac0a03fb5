// The receivables or payables screen: the open debts and the payments, one search for both,
// and the payment, history, payment edit and receivable edit dialogs.
import { useEffect, useState } from "react";
import { keepPreviousData, useQuery } from "@tanstack/react-query";
import { Banknote, Pencil, Printer, ReceiptText } from "lucide-react";
import { Field, Figure, ListTable, SELECT_CLASS, Tabs } from "../../components/ListParts";
import { pageCount } from "../../components/Pager";
import { errorText, useNotice } from "../../components/useNotice";
import { Badge } from "../../components/ui/Badge";
import { Card } from "../../components/ui/Card";
import { TextInput } from "../../components/ui/TextInput";
import { formatDate, formatDateTime, formatMoney } from "../../lib/format";
import { usePermissions } from "../../lib/usePermissions";
import type { DebtScreenKind, PaymentRecord } from "./debtKinds";
import { HistoryDialog, PaymentDialog, PaymentEditDialog, printProof, ReceivableEditDialog } from "./DebtDialogs";
import { DEBT_STATUS_FILTERS, debtPageQuery, findDebt, paidBefore, remainingOf, shownStatus, type Debt, type DebtStatusFilter } from "./debtRules";
import { debtStatusLabel, debtStatusVariant, methodLabel } from "./labels";
import { Heading, NoticeCorner, PagedFooter, ROW, RowButton, TD } from "./ui";

type Tab = "debts" | "payments";

type Open =
  | { type: "pay"; debt: Debt }
  | { type: "history"; debt: Debt }
  | { type: "editDebt"; debt: Debt }
  | { type: "editPayment"; record: PaymentRecord }
  | null;

export function DebtScreen({ kind: k }: { kind: DebtScreenKind }) {
  const { can } = usePermissions();
  const canWrite = can(k.writePermission);
  const [tab, setTab] = useState<Tab>("debts");
  const [search, setSearch] = useState("");
  const [status, setStatus] = useState<DebtStatusFilter>("");
  const [page, setPage] = useState(1);
  const [open, setOpen] = useState<Open>(null);
  const [printing, setPrinting] = useState<string | null>(null);
  const { notice, show } = useNotice(3000);
  const notify = (text: string) => show(text, "error");

  const term = search.trim();
  // One page at a time; the server sums every debt the filters keep.
  const debts = useQuery({
    queryKey: [k.debtsKey, term, status, page],
    queryFn: () => k.debts(debtPageQuery(page, term, status)),
    placeholderData: keepPreviousData,
  });
  const lastPage = debts.data ? pageCount(debts.data.total) : 1;
  // A payment can take a debt out of the filter: a page past the end shows the last one.
  useEffect(() => {
    if (page > lastPage) setPage(lastPage);
  }, [page, lastPage]);
  const records = useQuery({
    queryKey: [k.recordsKey, term],
    queryFn: () => k.records(term || undefined),
    enabled: tab === "payments",
    placeholderData: keepPreviousData,
  });

  /** A payment of the list: its debt from the page shown, else found by its document number. */
  async function printRecord(r: PaymentRecord) {
    setPrinting(r.id);
    try {
      const shown = debtRows.find((d) => d.id === r.debt_id);
      const debt = shown ?? (r.invoice_no ? await findDebt((p, number) => k.debts(debtPageQuery(p, number, "", 100)), r.debt_id, r.invoice_no) : undefined);
      if (!debt) {
        notify(`Data ${k.debtWord} tidak ditemukan`);
        return;
      }
      const payments = await k.payments(debt.id);
      await printProof(k, debt, { amount: r.amount, paidBefore: paidBefore(debt, payments, r.id), method: r.payment_method, paidAt: r.paid_at });
    } catch (e) {
      notify(errorText(e, "Gagal mencetak struk"));
    } finally {
      setPrinting(null);
    }
  }

  const close = () => setOpen(null);
  const debtRows = debts.data?.items ?? [];
  const sums = debts.data?.summary;
  const filtered = term !== "" || status !== "";
  const recordRows = records.data ?? [];
  const word = k.debtWord;
  return (
    <div className="flex flex-col gap-4 p-6">
      <Heading>{k.heading}</Heading>
      <Tabs
        items={[
          ["debts", k.listTab],
          ["payments", "Daftar Pembayaran"],
        ]}
        active={tab}
        onChange={setTab}
      />
      <div className="flex flex-wrap items-end gap-3">
        <div className="w-full max-w-md">
          <TextInput
            aria-label="Cari"
            placeholder={tab === "debts" ? k.debtSearch : k.paymentSearch}
            value={search}
            onChange={(e) => {
              setSearch(e.target.value);
              setPage(1);
            }}
          />
        </div>
        {tab === "debts" ? (
          <Field label="Status" className="w-48">
            <select
              className={SELECT_CLASS}
              value={status}
              onChange={(e) => {
                setStatus(e.target.value as DebtStatusFilter);
                setPage(1);
              }}
            >
              {DEBT_STATUS_FILTERS.map(([id, label]) => (
                <option key={id} value={id}>
                  {label}
                </option>
              ))}
            </select>
          </Field>
        ) : null}
      </div>
      {tab === "debts" && sums ? (
        <div className="grid grid-cols-1 gap-3 sm:grid-cols-3">
          <Figure label={`Total ${k.heading}`} value={formatMoney(sums.amount)} />
          <Figure label="Dibayar" value={formatMoney(sums.paid)} />
          <Figure label="Sisa" value={formatMoney(sums.remaining)} />
        </div>
      ) : null}
      <Card>
        {tab === "debts" ? (
          <>
            <ListTable
              headers={["Invoice", k.partyLabel, "Total", "Dibayar", "Sisa", "Jatuh Tempo", "Status", "Aksi"]}
              query={debts}
              empty={debtRows.length ? null : filtered ? `Tidak ada ${word} yang cocok` : `Belum ada ${word}`}
            >
              {debtRows.map((d) => (
                <tr key={d.id} className={ROW}>
                  <td className={`${TD} font-medium`}>{d.invoice_no}</td>
                  <td className={TD}>{k.partyName(d) || "-"}</td>
                  <td className={TD}>{formatMoney(d.amount)}</td>
                  <td className={TD}>{formatMoney(d.paid_amount)}</td>
                  <td className={TD}>{formatMoney(remainingOf(d))}</td>
                  <td className={TD}>{formatDate(d.due_date)}</td>
                  <td className={TD}>
                    <Badge variant={debtStatusVariant(shownStatus(d))}>{debtStatusLabel(k.kind, shownStatus(d))}</Badge>
                  </td>
                  <td className={TD}>
                    <div className="flex gap-1">
                      {d.paid_amount > 0 ? <RowButton label="Cetak struk pembayaran" icon={Printer} onClick={() => setOpen({ type: "history", debt: d })} /> : null}
                      {k.editsDebt && canWrite ? <RowButton label={`Edit ${word}`} icon={Pencil} onClick={() => setOpen({ type: "editDebt", debt: d })} /> : null}
                      {canWrite && d.status !== "paid" ? <RowButton label="Pembayaran" icon={Banknote} onClick={() => setOpen({ type: "pay", debt: d })} /> : null}
                    </div>
                  </td>
                </tr>
              ))}
            </ListTable>
            <PagedFooter page={page} total={debts.data?.total ?? 0} noun={word} onPage={setPage} />
          </>
        ) : (
          <ListTable
            headers={["Tanggal Bayar", "Invoice", k.partyLabel, "Jumlah", "Metode", "Catatan", "Aksi"]}
            query={records}
            empty={recordRows.length ? null : term ? "Tidak ada pembayaran yang cocok" : "Belum ada pembayaran"}
          >
            {recordRows.map((r) => (
              <tr key={r.id} className={ROW}>
                <td className={TD}>{formatDateTime(r.paid_at)}</td>
                <td className={`${TD} font-medium`}>{r.invoice_no}</td>
                <td className={TD}>{r.party_name || "-"}</td>
                <td className={TD}>{formatMoney(r.amount)}</td>
                <td className={TD}>{methodLabel(r.payment_method)}</td>
                <td className={TD}>{r.note || "-"}</td>
                <td className={TD}>
                  <div className="flex gap-1">
                    {canWrite ? <RowButton label="Edit pembayaran" icon={Pencil} onClick={() => setOpen({ type: "editPayment", record: r })} /> : null}
                    <RowButton label="Cetak struk" icon={ReceiptText} onClick={() => void printRecord(r)} disabled={printing === r.id} />
                  </div>
                </td>
              </tr>
            ))}
          </ListTable>
        )}
      </Card>
      {open?.type === "pay" ? <PaymentDialog k={k} debt={open.debt} onClose={close} notify={notify} /> : null}
      {open?.type === "history" ? <HistoryDialog k={k} debt={open.debt} onClose={close} notify={notify} /> : null}
      {open?.type === "editPayment" ? <PaymentEditDialog k={k} record={open.record} onClose={close} /> : null}
      {open?.type === "editDebt" ? <ReceivableEditDialog debt={open.debt} onClose={close} /> : null}
      <NoticeCorner notice={notice} />
    </div>
  );
}
