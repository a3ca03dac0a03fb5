// The words and badge styles the document screens show for stored codes. Any code without a
// word of its own is shown as it is.
import type { BadgeVariant } from "../../components/ui/Badge";

const word = (table: Record<string, string>, code: string | null | undefined) => {
  const c = code ?? "";
  return Object.hasOwn(table, c) ? table[c] : c;
};

const METHODS: Record<string, string> = { tunai: "Tunai", transfer: "Transfer", qris: "QRIS", kredit: "Kredit" };
const REFUNDS: Record<string, string> = { ...METHODS, kredit: "Kurangi piutang" };

export const methodLabel = (method: string | null | undefined) => word(METHODS, method);
export const refundLabel = (method: string | null | undefined) => word(REFUNDS, method);

/** Refund choices of a return; reducing the receivable only for a credit sale. */
export function refundChoices(saleMethod: string | null | undefined): { id: string; label: string }[] {
  const ids = ["tunai", "transfer", "qris", ...(saleMethod === "kredit" ? ["kredit"] : [])];
  return ids.map((id) => ({ id, label: refundLabel(id) }));
}

const SALE_STATUS: Record<string, string> = { paid: "Lunas", partial: "Sebagian", unpaid: "Belum bayar" };
const CREDIT_SALE_STATUS: Record<string, string> = { paid: "Kredit (lunas)", partial: "Kredit (sebagian)" };

export function saleStatusLabel(method: string | null | undefined, status: string | null | undefined): string {
  if (method === "kredit") return CREDIT_SALE_STATUS[status ?? ""] ?? "Kredit (belum lunas)";
  return word(SALE_STATUS, status);
}

export const saleStatusVariant = (status: string | null | undefined): BadgeVariant =>
  status === "paid" ? "success" : status === "unpaid" ? "danger" : "warning";

export const purchaseStatusLabel = (status: string | null | undefined) => word(SALE_STATUS, status);

export const purchaseStatusVariant = (status: string | null | undefined): BadgeVariant =>
  status === "paid" ? "default" : status === "partial" ? "warning" : "danger";

export type DebtKind = "receivable" | "payable";

const DEBT_STATUS: Record<DebtKind, Record<string, string>> = {
  receivable: { paid: "Lunas", partial: "Sebagian", unpaid: "Belum lunas", overdue: "Jatuh tempo" },
  payable: { paid: "Lunas", partial: "Sebagian", unpaid: "Belum bayar", overdue: "Jatuh tempo" },
};

export const debtStatusLabel = (kind: DebtKind, status: string | null | undefined) => word(DEBT_STATUS[kind], status);

export const debtStatusVariant = (status: string | null | undefined): BadgeVariant =>
  status === "paid" ? "success" : status === "unpaid" || status === "overdue" ? "danger" : "warning";
