// Plain-text receipts of 32 (58 mm) or 42 (80 mm) columns and their print call. The layouts
// hold no state; the screens decide when to print.
import type { Settings } from "../api/types";
import { formatDateTime } from "./format";
import { taxLabel } from "./pricing";
import { printReceipt } from "./shell";

export interface ReceiptOptions {
  storeName?: string | null;
  storeAddress?: string | null;
  cashierName?: string | null;
  paperWidth: "58" | "80";
  footerText: string;
  /** Empty: the system's default printer. */
  printerName: string;
}

type Num = number | null | undefined;
type Text = string | null | undefined;

export interface SaleReceiptInput {
  invoice_no?: Text;
  created_at?: Text;
  payment_method?: Text;
  customer_name?: Text;
  /** `discount`: what the line took off its quantity times its price; `subtotal` is after it. */
  items?: { qty?: Num; product_name?: Text; unit_price?: Num; discount?: Num; subtotal?: Num }[] | null;
  subtotal?: Num;
  discount?: Num;
  tax_amount?: Num;
  /** The rate the sale was taxed at (its own, whatever the settings say today). */
  tax_rate?: Num;
  total?: Num;
  paid_amount?: Num;
  change_amount?: Num;
}

interface UnitLine {
  product_name?: Text;
  unit_name?: Text;
  qty?: Num;
  subtotal?: Num;
}

export interface PurchaseNoteInput {
  invoice_no?: Text;
  created_at?: Text;
  supplier_name?: Text;
  payment_method?: Text;
  paid_amount?: Num;
  total?: Num;
  items?: (UnitLine & { unit_cost?: Num })[] | null;
}

export interface PaymentProofInput {
  title?: Text;
  invoice_no?: Text;
  party_label?: Text;
  party_name?: Text;
  payment_amount?: Num;
  total_amount?: Num;
  /** Carried, not printed. */
  paid_before?: Num;
  paid_after?: Num;
  remaining?: Num;
  payment_method?: Text;
  paid_at?: Text;
}

export interface SaleReturnNoteInput {
  return_no?: Text;
  sale_invoice_no?: Text;
  created_at?: Text;
  customer_name?: Text;
  refund_method?: Text;
  total?: Num;
  /** The sale's tax within the total (each line is its share of what the sale charged). */
  tax_amount?: Num;
  /** Cash handed back because the return took the receivable below what was paid. */
  cash_refund?: Num;
  note?: Text;
  items?: (UnitLine & { unit_price?: Num })[] | null;
}

export interface PurchaseReturnNoteInput {
  return_no?: Text;
  purchase_invoice_no?: Text;
  created_at?: Text;
  supplier_name?: Text;
  total?: Num;
  /** Cash the supplier hands back because the return took the payable below what was paid. */
  cash_refund?: Num;
  note?: Text;
  items?: (UnitLine & { unit_cost?: Num })[] | null;
}

const METHOD_LABELS: Record<string, string> = { tunai: "Tunai", transfer: "Transfer", qris: "QRIS", kredit: "Kredit" };
const REFUND_LABELS: Record<string, string> = { ...METHOD_LABELS, kredit: "Kurangi piutang" };
const DEFAULT_FOOTER = "Terima kasih";

export function receiptOptionsFromSettings(settings: Partial<Settings> | null | undefined, cashierName?: string | null): ReceiptOptions {
  const s = settings ?? {};
  return {
    storeName: s.store_name,
    storeAddress: s.store_address,
    cashierName,
    paperWidth: s.receipt_paper_width === "58" ? "58" : "80",
    footerText: s.receipt_footer_text || DEFAULT_FOOTER,
    printerName: s.receipt_printer_name ?? "",
  };
}

// Texts from records go through `clean`: control characters could drive the printer or break
// the columns, so they go (a tab becomes a blank). Lengths count characters, not UTF-16 units.

const CONTROLS = /[\u0000-\u001f\u007f-\u009f]/g;

export const cleanText = (value: unknown): string =>
  value === null || value === undefined ? "" : String(value).replace(/\t/g, " ").replace(CONTROLS, "");

const len = (s: string) => Array.from(s).length;
const cut = (s: string, n: number) => Array.from(s).slice(0, n).join("");
const num = (v: Num) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

/**
 * Lines of at most `width` characters, broken at blanks; a word longer than a line is split.
 * A text that fits stays as it is, its inner blanks included.
 */
export function wrapText(text: string, width: number): string[] {
  if (len(text) <= width) return [text];
  const out: string[] = [];
  let line = "";
  for (const word of text.split(" ").filter((w) => w !== "")) {
    let rest = Array.from(word);
    if (line && len(line) + 1 + rest.length <= width) {
      line += " " + rest.join("");
      continue;
    }
    if (line) out.push(line);
    while (rest.length > width) {
      out.push(rest.slice(0, width).join(""));
      rest = rest.slice(width);
    }
    line = rest.join("");
  }
  if (line || out.length === 0) out.push(line);
  return out;
}

/** 25000 gives 25.000; halves round upward. */
export function receiptAmount(value: Num): string {
  const n = Math.round(num(value));
  const digits = String(Math.abs(n)).replace(/\B(?=(\d{3})+(?!\d))/g, ".");
  return (n < 0 ? "-" : "") + digits;
}

/** Shortest plain decimal form: 2, 1.5, 1500. */
export const itemQty = (value: Num) => String(num(value));

const methodLabel = (method: Text) => {
  const id = cleanText(method);
  return METHOD_LABELS[id] ?? id;
};

class Layout {
  readonly lines: string[] = [];
  constructor(readonly width: number) {}

  push(...lines: string[]) {
    this.lines.push(...lines);
  }
  rule() {
    this.push("-".repeat(this.width));
  }
  /** Centred, over as many lines as the text needs. */
  centred(text: string) {
    for (const line of wrapText(text, this.width)) {
      const n = len(line);
      this.push(n >= this.width ? line : " ".repeat(Math.floor((this.width - n) / 2)) + line);
    }
  }
  /** Left-aligned, over as many lines as the text needs. */
  wrapped(text: string) {
    this.push(...wrapText(text, this.width));
  }
  twoCols(left: string, right: string) {
    const gap = this.width - len(left) - len(right);
    if (gap >= 1) this.push(left + " ".repeat(gap) + right);
    else this.push(cut(left, Math.max(1, this.width - len(right) - 1)) + " " + right);
  }
  amountRow(label: string, value: Num) {
    this.twoCols(label, receiptAmount(value));
  }
  /** A document number is never cut: without room for both, the date takes the next line. */
  numberAndDate(number: Text, when: Text) {
    const [n, d] = [cleanText(number), cleanText(formatDateTime(when))];
    if (len(n) + len(d) + 1 <= this.width) this.twoCols(n, d);
    else this.push(n, d);
  }
  cutLine(text: string) {
    this.push(cut(text, this.width));
  }
  /** Names are never cut: the line goes on over the next ones. */
  infoLine(parts: Text[]) {
    this.wrapped(parts.map(cleanText).filter((p) => p !== "").join(" "));
  }
  /** "Catatan: " and the note, over as many lines as it needs; its own line breaks stay. */
  note(note: Text) {
    const lines = String(note ?? "").replace(/\r\n?/g, "\n").split("\n").map((line) => cleanText(line).trim());
    while (lines.length && lines[0] === "") lines.shift();
    while (lines.length && lines[lines.length - 1] === "") lines.pop();
    if (lines.length === 0) return;
    lines[0] = "Catatan: " + lines[0];
    for (const line of lines) this.wrapped(line);
  }
  /**
   * A line with a discount shows its amount before the discount and then the discount, so the
   * column adds up to the line's subtotal.
   */
  items<T extends { subtotal?: Num }>(items: T[] | null | undefined, left: (item: T) => string, unitPrice: (item: T) => Num, discount?: (item: T) => Num) {
    if (!items || items.length === 0) {
      this.centred("(kosong)");
      return;
    }
    for (const item of items) {
      const l = left(item);
      const off = discount ? num(discount(item)) : 0;
      const r = receiptAmount(off > 0 ? num(item.subtotal) + off : item.subtotal);
      if (len(l) + len(r) + 1 <= this.width) this.twoCols(l, r);
      else {
        this.cutLine(l);
        this.twoCols("  @" + receiptAmount(unitPrice(item)), r);
      }
      if (off > 0) this.twoCols("  Diskon", "-" + receiptAmount(off));
    }
  }
  header(options: ReceiptOptions) {
    const storeName = cleanText(options.storeName || "Kelvarind").trim();
    const address = cleanText(options.storeAddress).trim();
    if (storeName) this.centred(storeName);
    if (address) this.centred(address);
    if (storeName || address) this.rule();
  }
  footer(options: ReceiptOptions) {
    this.rule();
    let lines = (options.footerText || DEFAULT_FOOTER).replace(/\r\n/g, "\n").split("\n");
    if (lines.length === 1 && lines[0].trim() === "") lines = [DEFAULT_FOOTER];
    for (const raw of lines) {
      const line = cleanText(raw).trim();
      if (line) this.centred(line);
      else this.push("");
    }
  }
  text() {
    return this.lines.join("\n");
  }
}

const layout = (options: ReceiptOptions) => new Layout(options.paperWidth === "58" ? 32 : 42);
const cashier = (options: ReceiptOptions) => cleanText(options.cashierName).trim();
const unitItem = (item: UnitLine) => `${itemQty(item.qty)} ${cleanText(item.unit_name)} ${cleanText(item.product_name)}`;

export function saleReceiptText(sale: SaleReceiptInput, options: ReceiptOptions): string {
  const r = layout(options);
  r.header(options);
  r.numberAndDate(sale.invoice_no, sale.created_at);
  const name = cashier(options);
  r.infoLine([name ? "Kasir:" + name : "", methodLabel(sale.payment_method), sale.customer_name]);
  r.rule();
  r.items(sale.items, (i) => `${itemQty(i.qty)}x ${cleanText(i.product_name)}`, (i) => i.unit_price, (i) => i.discount);
  r.rule();
  const [discount, tax] = [num(sale.discount), num(sale.tax_amount)];
  if (discount > 0 || tax > 0) {
    r.amountRow("Subtotal", sale.subtotal);
    if (discount > 0) r.twoCols("Diskon", "-" + receiptAmount(discount));
    if (tax > 0) r.amountRow(taxLabel(sale.tax_rate), tax);
  }
  r.amountRow("TOTAL", sale.total);
  if (cleanText(sale.payment_method) === "kredit") {
    r.amountRow("Dibayar", sale.paid_amount);
    const owed = num(sale.total) - num(sale.paid_amount);
    if (owed > 0) r.amountRow("Piutang", owed);
  } else {
    r.amountRow("Bayar", sale.paid_amount);
    if (num(sale.change_amount) > 0) r.amountRow("Kembali", sale.change_amount);
  }
  r.footer(options);
  return r.text();
}

export function purchaseNoteText(purchase: PurchaseNoteInput, options: ReceiptOptions): string {
  const r = layout(options);
  r.header(options);
  r.centred("NOTA PEMBELIAN");
  r.rule();
  r.numberAndDate(purchase.invoice_no, purchase.created_at);
  r.infoLine([cashier(options), methodLabel(purchase.payment_method), purchase.supplier_name]);
  r.rule();
  r.items(purchase.items, unitItem, (i) => i.unit_cost);
  r.rule();
  r.amountRow("TOTAL", purchase.total);
  if (cleanText(purchase.payment_method) === "kredit") {
    r.amountRow("Dibayar", purchase.paid_amount);
    const owed = num(purchase.total) - num(purchase.paid_amount);
    if (owed > 0) r.amountRow("Sisa hutang", owed);
  } else {
    r.amountRow("Bayar", purchase.paid_amount);
  }
  r.footer(options);
  return r.text();
}

export function paymentProofText(payment: PaymentProofInput, options: ReceiptOptions): string {
  const r = layout(options);
  r.header(options);
  r.centred(cleanText(payment.title));
  r.rule();
  r.numberAndDate(payment.invoice_no, payment.paid_at);
  r.wrapped(`${cleanText(payment.party_label)}: ${cleanText(payment.party_name)}`);
  r.rule();
  r.amountRow("Dibayar sekarang", payment.payment_amount);
  r.amountRow("Total tagihan", payment.total_amount);
  r.amountRow("Sudah dibayar", payment.paid_after);
  if (num(payment.remaining) > 0) r.amountRow("Sisa", payment.remaining);
  else r.centred("LUNAS");
  r.rule();
  r.twoCols("Metode", methodLabel(payment.payment_method));
  r.footer(options);
  return r.text();
}

function returnNote(
  r: Layout,
  title: string,
  head: { return_no?: Text; created_at?: Text; origin?: Text; total?: Num; tax_amount?: Num; cash_refund?: Num; note?: Text },
  info: Text[],
  body: () => void,
) {
  r.centred(title);
  r.rule();
  r.numberAndDate(head.return_no, head.created_at);
  r.twoCols("Invoice asal", cleanText(head.origin));
  r.infoLine(info);
  r.rule();
  body();
  r.rule();
  r.amountRow("TOTAL RETUR", head.total);
  if (num(head.tax_amount) > 0) r.amountRow("Termasuk PPN", head.tax_amount);
  if (num(head.cash_refund) > 0) r.amountRow("Kembalikan tunai", head.cash_refund);
  r.note(head.note);
}

export function saleReturnNoteText(ret: SaleReturnNoteInput, options: ReceiptOptions): string {
  const r = layout(options);
  r.header(options);
  const refund = cleanText(ret.refund_method);
  returnNote(r, "NOTA RETUR PENJUALAN", { ...ret, origin: ret.sale_invoice_no }, [cashier(options), REFUND_LABELS[refund] ?? refund, ret.customer_name], () =>
    r.items(ret.items, unitItem, (i) => i.unit_price),
  );
  r.footer(options);
  return r.text();
}

export function purchaseReturnNoteText(ret: PurchaseReturnNoteInput, options: ReceiptOptions): string {
  const r = layout(options);
  r.header(options);
  returnNote(r, "NOTA RETUR PEMBELIAN", { ...ret, origin: ret.purchase_invoice_no }, [cashier(options), ret.supplier_name], () =>
    r.items(ret.items, unitItem, (i) => i.unit_cost),
  );
  r.footer(options);
  return r.text();
}

// Inputs from the API's details: their fields as they come, a missing line list as empty.

type Detail = Record<string, unknown>;
const lines = (detail: Detail) => (Array.isArray(detail.items) ? detail.items : []);

/** The purchase's own payment method, as the note printed after saving shows it. */
export const purchaseNoteInput = (detail: Detail): PurchaseNoteInput => ({ ...(detail as PurchaseNoteInput), items: lines(detail) });

export const saleReturnNoteInput = (detail: Detail): SaleReturnNoteInput => ({ ...(detail as SaleReturnNoteInput), items: lines(detail) });

export const purchaseReturnNoteInput = (detail: Detail): PurchaseReturnNoteInput => ({
  ...(detail as PurchaseReturnNoteInput),
  items: lines(detail),
});

/** A sale or purchase detail is used only when it is the one asked for, whole. */
export function isCompleteDocument(detail: unknown, id: string): boolean {
  if (detail === null || typeof detail !== "object") return false;
  const d = detail as Detail;
  return d.id === id && typeof d.invoice_no === "string" && d.invoice_no !== "" && Array.isArray(d.items);
}

// Printing

/** Resolves when the shell has printed; fails with one message. */
export async function printReceiptText(text: string, options: ReceiptOptions): Promise<void> {
  try {
    await printReceipt(text, options.printerName, options.paperWidth);
  } catch (error) {
    const message = typeof error === "string" ? error : error instanceof Error ? error.message : "";
    throw new Error(message || "Gagal mencetak struk");
  }
}

const printer =
  <T>(build: (input: T, options: ReceiptOptions) => string) =>
  (input: T, options: ReceiptOptions) =>
    printReceiptText(build(input, options), options);

export const printSaleReceipt = printer(saleReceiptText);
export const printPurchaseNote = printer(purchaseNoteText);
export const printPaymentProof = printer(paymentProofText);
export const printSaleReturnNote = printer(saleReturnNoteText);
export const printPurchaseReturnNote = printer(purchaseReturnNoteText);
