// Receivables and payables: one screen, told apart by these two records (the party, the
// labels, the routes, the permission and the keys marked stale).
import type { QueryKey } from "@tanstack/react-query";
import { api } from "../../api";
import type { Permission } from "../../lib/permissions";
import { debtPage, type Debt, type DebtPage, type DebtPayment } from "./debtRules";
import type { DebtKind } from "./labels";

/** A row of the payment list, whatever the kind. */
export interface PaymentRecord extends DebtPayment {
  debt_id: string;
  note: string | null;
  invoice_no: string;
  party_name: string | null;
}

export interface DebtScreenKind {
  kind: DebtKind;
  heading: string;
  listTab: string;
  partyLabel: string;
  debtSearch: string;
  paymentSearch: string;
  debtWord: string;
  receiptTitle: string;
  writePermission: Permission;
  /** Receivables also change their customer and due date. */
  editsDebt: boolean;
  debtsKey: string;
  recordsKey: string;
  paymentsKey: string;
  /** Further keys a payment marks stale. */
  alsoStale: QueryKey[];
  partyName(debt: Debt): string | null;
  /** One page of the debts the query's filters keep, with their sums. */
  debts(query: Record<string, string | number>): Promise<DebtPage>;
  payments(debtId: string): Promise<DebtPayment[]>;
  records(search?: string): Promise<PaymentRecord[]>;
  pay(debtId: string, body: object): Promise<{ paid_at?: string | null } | null>;
  updatePayment(paymentId: string, body: object): Promise<unknown>;
}

type Raw = Record<string, unknown>;
const list = <T>(reply: unknown) => (Array.isArray(reply) ? (reply as T[]) : []);

function records(reply: unknown, debtKey: string, invoiceKey: string, partyKey: string): PaymentRecord[] {
  return list<Raw>(reply).map((r) => ({
    id: String(r.id ?? ""),
    amount: typeof r.amount === "number" ? r.amount : 0,
    payment_method: String(r.payment_method ?? ""),
    paid_at: String(r.paid_at ?? ""),
    debt_id: String(r[debtKey] ?? ""),
    note: typeof r.note === "string" ? r.note : null,
    invoice_no: String(r[invoiceKey] ?? ""),
    party_name: typeof r[partyKey] === "string" ? (r[partyKey] as string) : null,
  }));
}

export const RECEIVABLES: DebtScreenKind = {
  kind: "receivable",
  heading: "Piutang",
  listTab: "Daftar Piutang",
  partyLabel: "Pelanggan",
  debtSearch: "Cari invoice atau pelanggan...",
  paymentSearch: "Cari invoice, pelanggan, atau catatan...",
  debtWord: "piutang",
  receiptTitle: "BUKTI PELUNASAN PIUTANG",
  writePermission: "receivables.write",
  editsDebt: true,
  debtsKey: "receivables",
  recordsKey: "receivable-payment-records",
  paymentsKey: "receivable-payments",
  alsoStale: [["sales"]],
  partyName: (d) => d.customer_name ?? null,
  debts: async (query) => debtPage(await api.getReceivablesPage(query)),
  payments: async (id) => list<DebtPayment>(await api.getReceivablePayments(id)),
  records: async (search) => records(await api.browseReceivablePayments(search), "receivable_id", "sale_invoice_no", "customer_name"),
  pay: (id, body) => api.payReceivable(id, body),
  updatePayment: (id, body) => api.updateReceivablePayment(id, body),
};

export const PAYABLES: DebtScreenKind = {
  kind: "payable",
  heading: "Hutang",
  listTab: "Daftar Hutang",
  partyLabel: "Supplier",
  debtSearch: "Cari invoice atau supplier...",
  paymentSearch: "Cari invoice, supplier, atau catatan...",
  debtWord: "hutang",
  receiptTitle: "BUKTI PELUNASAN HUTANG",
  writePermission: "payables.write",
  editsDebt: false,
  debtsKey: "payables",
  recordsKey: "payable-payment-records",
  paymentsKey: "payable-payments",
  alsoStale: [],
  partyName: (d) => d.supplier_name ?? null,
  debts: async (query) => debtPage(await api.getPayablesPage(query)),
  payments: async (id) => list<DebtPayment>(await api.getPayablePayments(id)),
  records: async (search) => records(await api.browsePayablePayments(search), "payable_id", "purchase_invoice_no", "supplier_name"),
  pay: (id, body) => api.payPayable(id, body),
  updatePayment: (id, body) => api.updatePayablePayment(id, body),
};

/** What a payment of the debt marks stale. */
export const paymentStaleKeys = (k: DebtScreenKind, debtId: string): QueryKey[] => [[k.debtsKey], [k.recordsKey], [k.paymentsKey, debtId], ...k.alsoStale];
