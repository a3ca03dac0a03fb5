// The receivables or payables screen: the open debts and the payments, one search for both,
// and the payment, history, payment edit and receivable edit dialogs.
import { useState } from "react";
import { keepPreviousData, useQuery } from "@tanstack/react-query";
import { Banknote, Pencil, Printer, ReceiptText } from "lucide-react";
import { ListTable, Tabs } from "../../components/ListParts";
import { errorText, useNotice } from "../../components/useNotice";
import { Badge } from "../../components/ui/Badge";
import { Card } from "../../components/ui/Card";
import { TextInput } from "../../components/ui/TextInput";
import { formatDate, formatDateTime, formatMoney } from "../../lib/format";
import { usePermissions } from "../../lib/usePermissions";
import type { DebtScreenKind, PaymentRecord } from "./debtKinds";
import { HistoryDialog, PaymentDialog, PaymentEditDialog, printProof, ReceivableEditDialog } from "./DebtDialogs";
import { paidBefore, remainingOf, type Debt } from "./debtRules";
import { debtStatusLabel, debtStatusVariant, methodLabel } from "./labels";
import { Heading, NoticeCorner, ROW, RowButton, TD } from "./ui";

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
  const [open, setOpen] = useState<Open>(null);
  const [printing, setPrinting] = useState<string | null>(null);
  const { notice, show } = useNotice(3000);
  const notify = (text: string) => show(text, "error");

  const term = search.trim();
  const debts = useQuery({ queryKey: [k.debtsKey, term], queryFn: () => k.debts(term || undefined), placeholderData: keepPreviousData });
  const records = useQuery({
    queryKey: [k.recordsKey, term],
    queryFn: () => k.records(term || undefined),
    enabled: tab === "payments",
    placeholderData: keepPreviousData,
  });

  /** A payment of the list: its debt from the list shown, else from the whole list. */
  async function printRecord(r: PaymentRecord) {
    setPrinting(r.id);
    try {
      const debt = (debts.data ?? []).find((d) => d.id === r.debt_id) ?? (await k.debts()).find((d) => d.id === r.debt_id);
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
  const debtRows = debts.data ?? [];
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
      <div className="w-full max-w-md">
        <TextInput
          aria-label="Cari"
          placeholder={tab === "debts" ? k.debtSearch : k.paymentSearch}
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
      </div>
      <Card>
        {tab === "debts" ? (
          <ListTable
            headers={["Invoice", k.partyLabel, "Total", "Dibayar", "Sisa", "Jatuh Tempo", "Status", "Aksi"]}
            loading={debts.isPending}
            empty={debtRows.length ? null : term ? `Tidak ada ${word} yang cocok` : `Belum ada ${word}`}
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
                  <Badge variant={debtStatusVariant(d.status)}>{debtStatusLabel(k.kind, d.status)}</Badge>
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
        ) : (
          <ListTable
            headers={["Tanggal Bayar", "Invoice", k.partyLabel, "Jumlah", "Metode", "Catatan", "Aksi"]}
            loading={records.isPending}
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
