// The rules of the receivable and payable screens: what is left, what a payment receipt says
// was paid before, and the checks of the payment dialogs.
import type { PaymentProofInput } from "../../lib/receipt";
import { localDayText, todayText } from "../../lib/format";

export interface Debt {
  id: string;
  invoice_no: string;
  amount: number;
  paid_amount: number;
  due_date: string | null;
  status: string;
  /** Still owed past its due date; a payable's `status` stays the stored word. */
  overdue?: boolean;
  created_at?: string | null;
  customer_id?: string | null;
  customer_name?: string | null;
  supplier_name?: string | null;
}

export interface DebtPayment {
  id: string;
  amount: number;
  payment_method: string;
  paid_at: string;
}

/** The status a debt row shows: "overdue" while it is owed past its due date. */
export const shownStatus = (d: Pick<Debt, "status" | "overdue">) => (d.overdue ? "overdue" : d.status);

/** The debt list's status filter; "" keeps every debt. */
export type DebtStatusFilter = "" | "unpaid" | "overdue" | "paid";

export const DEBT_STATUS_FILTERS: readonly (readonly [DebtStatusFilter, string])[] = [
  ["", "Semua status"],
  ["unpaid", "Belum lunas"],
  ["overdue", "Jatuh tempo"],
  ["paid", "Lunas"],
];

/** What the server sums over every debt the filters keep, on every page. */
export interface DebtSums {
  amount: number;
  paid: number;
  remaining: number;
}

export interface DebtPage {
  items: Debt[];
  total: number;
  page: number;
  limit: number;
  summary: DebtSums;
}

export const DEBT_PAGE_LIMIT = 25;

/** The query of one page of the debt list: the filters only when set. */
export function debtPageQuery(page: number, search: string, status: DebtStatusFilter, limit = DEBT_PAGE_LIMIT): Record<string, string | number> {
  return { page, limit, ...(search ? { search } : {}), ...(status ? { status } : {}) };
}

const figure = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

/** A page reply as the screen reads it; anything missing is empty or 0. */
export function debtPage(reply: unknown): DebtPage {
  const obj = (reply !== null && typeof reply === "object" ? reply : {}) as Record<string, unknown>;
  const sums = (obj.summary !== null && typeof obj.summary === "object" ? obj.summary : {}) as Record<string, unknown>;
  return {
    items: Array.isArray(obj.items) ? (obj.items as Debt[]) : [],
    total: figure(obj.total),
    page: figure(obj.page) || 1,
    limit: figure(obj.limit) || DEBT_PAGE_LIMIT,
    summary: { amount: figure(sums.amount), paid: figure(sums.paid), remaining: figure(sums.remaining) },
  };
}

/**
 * A payment's debt, found through the pages a search for its document number gives (a number
 * may be part of longer ones); none when no page holds it.
 */
export async function findDebt(fetchPage: (page: number, search: string) => Promise<DebtPage>, debtId: string, invoiceNo: string): Promise<Debt | undefined> {
  for (let page = 1; ; page++) {
    const reply = await fetchPage(page, invoiceNo);
    const found = reply.items.find((d) => d.id === debtId);
    if (found || reply.items.length === 0 || page * reply.limit >= reply.total) return found;
  }
}

/** What is still owed; nothing for a debt an older version left paid above its amount. */
export const remainingOf = (debt: Pick<Debt, "amount" | "paid_amount">) => Math.max(debt.amount - debt.paid_amount, 0);

const byPaidAt = (payments: readonly DebtPayment[]) =>
  [...payments].sort((a, b) => (a.paid_at < b.paid_at ? -1 : a.paid_at > b.paid_at ? 1 : 0));

/**
 * What was paid before one payment: the payments before it, earliest first, plus what the debt
 * holds beyond all its payments (the down payment of a credit sale or purchase).
 */
export function paidBefore(debt: Pick<Debt, "paid_amount">, payments: readonly DebtPayment[], paymentId: string): number {
  const ordered = byPaidAt(payments);
  let all = 0;
  let before = 0;
  let reached = false;
  for (const p of ordered) {
    all += p.amount;
    if (p.id === paymentId) reached = true;
    if (!reached) before += p.amount;
  }
  return debt.paid_amount - all + before;
}

// A rounding speck of the sums is no down payment.
const EPSILON = 1e-4;

/**
 * The down payment of a credit sale or purchase: what the debt holds beyond all its payments,
 * paid when the debt was made; 0 when there is none.
 */
export function downPaymentOf(debt: Pick<Debt, "paid_amount">, payments: readonly DebtPayment[]): number {
  const down = debt.paid_amount - payments.reduce((sum, p) => sum + p.amount, 0);
  return down > EPSILON ? down : 0;
}

export interface ProofParty {
  title: string;
  partyLabel: string;
}

export function paymentProof(
  party: ProofParty,
  debt: Pick<Debt, "invoice_no" | "amount">,
  partyName: string | null | undefined,
  payment: { amount: number; paidBefore: number; method: string; paidAt: string },
): PaymentProofInput {
  const paidAfter = payment.paidBefore + payment.amount;
  return {
    title: party.title,
    invoice_no: debt.invoice_no,
    party_label: party.partyLabel,
    party_name: partyName ?? "",
    payment_amount: payment.amount,
    total_amount: debt.amount,
    paid_before: payment.paidBefore,
    paid_after: paidAfter,
    remaining: Math.max(0, debt.amount - paidAfter),
    payment_method: payment.method,
    paid_at: payment.paidAt,
  };
}

/** The amount field as a decimal number; NaN when it does not read as one. */
export const readAmount = (text: string) => (text.trim() === "" ? NaN : Number(text));

export const canPay = (text: string) => readAmount(text) > 0;

/** The edit dialog's day: the local day of the stored moment (or the stored day), else today. */
export const editDate = (paidAt: string | null | undefined, today: Date = new Date()) => localDayText(paidAt) ?? todayText(today);

/**
 * The `paid_at` a new payment sends: none for today, so the server stores the moment it is
 * recorded; another day alone, without a made-up hour.
 */
export const newPaidAt = (date: string, today: Date = new Date()): { paid_at?: string } => (date === todayText(today) ? {} : { paid_at: date });

/** An edit keeps the stored time while its day stays; a new day is sent alone. */
export const editedPaidAt = (stored: string | null | undefined, date: string) => (stored && localDayText(stored) === date ? stored : date);

export function checkPaymentEdit(date: string, amountText: string): string | null {
  if (!date) return "Tanggal bayar wajib";
  if (!(readAmount(amountText) > 0)) return "Jumlah harus lebih dari 0";
  return null;
}

/** The time a new payment's receipt prints: the server's, else the chosen day alone. */
export const receiptPaidAt = (reply: { paid_at?: string | null } | null | undefined, sentDate: string) => reply?.paid_at || sentDate;
