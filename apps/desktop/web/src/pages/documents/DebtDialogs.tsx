// The dialogs of the receivable and payable screens: a new payment, the payment history with
// its receipts, a payment's correction and a receivable's customer and due date.
import { useState } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Printer } from "lucide-react";
import { api, markStale } from "../../api";
import { Field, ListTable } from "../../components/ListParts";
import { errorText, ErrorLine } from "../../components/useNotice";
import { useSubmit } from "../../components/useSubmit";
import { Button } from "../../components/ui/Button";
import { DateInput } from "../../components/ui/DateInput";
import { Dialog } from "../../components/ui/Dialog";
import { TextInput } from "../../components/ui/TextInput";
import { formatDateTime, formatMoney, todayText } from "../../lib/format";
import { printPaymentProof } from "../../lib/receipt";
import { paymentStaleKeys, type DebtScreenKind, type PaymentRecord } from "./debtKinds";
import {
  canPay,
  checkPaymentEdit,
  downPaymentOf,
  editDate,
  editedPaidAt,
  newPaidAt,
  paidBefore,
  paymentProof,
  readAmount,
  receiptPaidAt,
  remainingOf,
  type Debt,
  type DebtPayment,
} from "./debtRules";
import { autoPrint, DialogFooter, PartySelect, receiptOptions, ROW, TD, type Party } from "./ui";

type Notify = (text: string) => void;

/** Prints one payment's receipt; fails with one message. */
export function printProof(k: DebtScreenKind, debt: Debt, payment: { amount: number; paidBefore: number; method: string; paidAt: string }) {
  const proof = paymentProof({ title: k.receiptTitle, partyLabel: k.partyLabel }, debt, k.partyName(debt), payment);
  return printPaymentProof(proof, receiptOptions());
}

export function PaymentDialog({ k, debt, onClose, notify }: { k: DebtScreenKind; debt: Debt; onClose: () => void; notify: Notify }) {
  const queryClient = useQueryClient();
  const [date, setDate] = useState(() => todayText());
  const [amountText, setAmountText] = useState(() => String(remainingOf(debt)));
  const submit = useSubmit();

  // A refusal keeps the amount and the date for another try.
  const pay = () =>
    submit.run("Gagal menyimpan pembayaran", async () => {
      const amount = readAmount(amountText);
      const reply = await k.pay(debt.id, { amount, payment_method: "tunai", ...newPaidAt(date) });
      void markStale(paymentStaleKeys(k, debt.id), queryClient);
      onClose();
      if (!autoPrint()) return;
      const receipt = { amount: Number.isFinite(amount) ? amount : 0, paidBefore: debt.paid_amount, method: "tunai", paidAt: receiptPaidAt(reply, date) };
      await printProof(k, debt, receipt).catch(() => notify("Struk tidak dapat dicetak"));
    });

  return (
    <Dialog open onClose={onClose} title={`Pembayaran ${k.heading}`}>
      <div className="flex flex-col gap-4">
        <p className="text-sm">
          {k.partyName(debt) || "-"} — Sisa: {formatMoney(remainingOf(debt))}
        </p>
        <Field label="Tanggal Bayar">
          <DateInput value={date} onChange={setDate} />
        </Field>
        <Field label="Jumlah">
          <TextInput type="number" inputMode="decimal" min={0} step="any" value={amountText} onChange={(e) => setAmountText(e.target.value)} />
        </Field>
        <DialogFooter error={submit.error} busy={submit.busy} label="Bayar" onCancel={onClose} onSave={() => void pay()} disabled={!canPay(amountText)} />
      </div>
    </Dialog>
  );
}

const DOWN_PAYMENT = "uang-muka";

export function HistoryDialog({ k, debt, onClose, notify }: { k: DebtScreenKind; debt: Debt; onClose: () => void; notify: Notify }) {
  const payments = useQuery({ queryKey: [k.paymentsKey, debt.id], queryFn: () => k.payments(debt.id) });
  const [printing, setPrinting] = useState<string | null>(null);
  const recorded: DebtPayment[] = payments.data ?? [];
  // The down payment was paid with the document, in cash, before any recorded payment.
  const down = downPaymentOf(debt, recorded);
  const downRow: DebtPayment = { id: DOWN_PAYMENT, amount: down, payment_method: "tunai", paid_at: debt.created_at ?? "" };
  const rows = payments.isSuccess && down > 0 ? [downRow, ...recorded] : recorded;

  async function print(p: DebtPayment) {
    setPrinting(p.id);
    try {
      const before = p.id === DOWN_PAYMENT ? 0 : paidBefore(debt, recorded, p.id);
      await printProof(k, debt, { amount: p.amount, paidBefore: before, method: p.payment_method, paidAt: p.paid_at });
    } catch (e) {
      notify(errorText(e, "Gagal mencetak struk"));
    } finally {
      setPrinting(null);
    }
  }

  return (
    <Dialog open onClose={onClose} title={`Cetak Pembayaran — ${debt.invoice_no}`}>
      <div className="flex flex-col gap-3 text-sm">
        <p>
          {k.partyName(debt) || "-"} — Total {k.debtWord} {formatMoney(debt.amount)}
        </p>
        {payments.isPending ? <p className="text-gray-500">Memuat riwayat...</p> : null}
        {payments.isError ? <ErrorLine text={errorText(payments.error, "Gagal memuat riwayat")} /> : null}
        {payments.isSuccess && !rows.length ? <p className="text-gray-500">Belum ada pembayaran</p> : null}
        {rows.length ? (
          <ListTable headers={["Tanggal", "Jumlah", "Aksi"]} loading={false} empty={null}>
            {rows.map((p) => (
              <tr key={p.id} className={ROW}>
                <td className={TD}>{formatDateTime(p.paid_at) + (p.id === DOWN_PAYMENT ? " (Uang muka)" : "")}</td>
                <td className={TD}>{formatMoney(p.amount)}</td>
                <td className={TD}>
                  <Button variant="secondary" size="sm" onClick={() => void print(p)} disabled={printing === p.id}>
                    <Printer className="h-4 w-4" />
                    Cetak struk
                  </Button>
                </td>
              </tr>
            ))}
          </ListTable>
        ) : null}
      </div>
    </Dialog>
  );
}

export function PaymentEditDialog({ k, record, onClose }: { k: DebtScreenKind; record: PaymentRecord; onClose: () => void }) {
  const queryClient = useQueryClient();
  const [date, setDate] = useState(() => editDate(record.paid_at));
  const [amountText, setAmountText] = useState(() => String(record.amount));
  const [note, setNote] = useState(record.note ?? "");
  const submit = useSubmit();

  const save = () =>
    submit.run("Gagal menyimpan pembayaran", async () => {
      const refused = checkPaymentEdit(date, amountText);
      if (refused) return refused;
      const trimmed = note.trim();
      await k.updatePayment(record.id, {
        amount: readAmount(amountText),
        payment_method: record.payment_method,
        paid_at: editedPaidAt(record.paid_at, date),
        ...(trimmed ? { note: trimmed } : {}),
      });
      void markStale(paymentStaleKeys(k, record.debt_id), queryClient);
      onClose();
    });

  const party = k.editsDebt ? record.party_name || "-" : record.party_name;
  return (
    <Dialog open onClose={onClose} title={`Edit Pembayaran — ${record.invoice_no}`}>
      <div className="flex flex-col gap-4">
        <p className="text-sm">{party}</p>
        <Field label="Tanggal Bayar">
          <DateInput value={date} onChange={setDate} />
        </Field>
        <Field label="Jumlah">
          <TextInput type="number" inputMode="decimal" min={0} step="any" value={amountText} onChange={(e) => setAmountText(e.target.value)} />
        </Field>
        <Field label="Catatan">
          <TextInput placeholder="Opsional" value={note} onChange={(e) => setNote(e.target.value)} />
        </Field>
        <DialogFooter error={submit.error} busy={submit.busy} label="Simpan" onCancel={onClose} onSave={() => void save()} />
      </div>
    </Dialog>
  );
}


export function ReceivableEditDialog({ debt, onClose }: { debt: Debt; onClose: () => void }) {
  const queryClient = useQueryClient();
  const customers = useQuery({ queryKey: ["customers"], queryFn: () => api.getCustomers<Party[]>() });
  const [customerId, setCustomerId] = useState(debt.customer_id ?? "");
  const [dueDate, setDueDate] = useState(debt.due_date ?? "");
  const submit = useSubmit();

  const save = () =>
    submit.run("Gagal menyimpan piutang", async () => {
      if (!customerId) return "Pelanggan wajib";
      if (!dueDate) return "Jatuh tempo wajib";
      await api.updateReceivable(debt.id, { customer_id: customerId, due_date: dueDate });
      void markStale([["receivables"], ["sales"]], queryClient);
      onClose();
    });

  return (
    <Dialog open onClose={onClose} title={`Edit Piutang — ${debt.invoice_no}`}>
      <div className="flex flex-col gap-4">
        <Field label="Pelanggan">
          <PartySelect value={customerId} onChange={setCustomerId} empty="— Pilih pelanggan —" parties={customers.data ?? []} />
        </Field>
        <Field label="Jatuh Tempo">
          <DateInput value={dueDate} onChange={setDueDate} />
        </Field>
        <DialogFooter error={submit.error} busy={submit.busy} label="Simpan" onCancel={onClose} onSave={() => void save()} />
      </div>
    </Dialog>
  );
}
