// Sale returns and purchase returns: one dialog and one tab, told apart by these two records
// (the party, the refund choice, the columns, the routes and the keys marked stale).
import type { QueryKey } from "@tanstack/react-query";
import { api, normalizePage } from "../../api";
import { formatMoney } from "../../lib/format";
import type { Permission } from "../../lib/permissions";
import {
  printPurchaseReturnNote,
  printSaleReturnNote,
  purchaseReturnNoteInput,
  saleReturnNoteInput,
  type ReceiptOptions,
} from "../../lib/receipt";
import { fetchComplete } from "./fetchDocument";
import type { Quantities, ReturnableLine } from "./returnRules";

/** The invoice a return is made against. */
export interface PickedDoc {
  id: string;
  invoice_no: string;
  party_name: string | null;
  payment_method: string | null;
  /** Its line subtotals added up. */
  subtotal: number;
  total: number;
  paid_amount: number;
}

/** One row of the pickers and the return list, whatever the kind. */
export interface PickRow {
  id: string;
  invoice_no: string;
  party_name: string | null;
  total: number;
}

export interface ReturnRow {
  id: string;
  return_no: string;
  doc_id: string;
  created_at: string | null;
  invoice_no: string;
  party_name: string | null;
  total: number;
  refund_method: string | null;
  item_count: number | null;
  /** Cash its return handed back past what was owed. */
  cash_refund: number;
}

export interface ReturnLineView {
  id: string;
  itemId: string;
  product_name: string;
  unit_name: string;
  qty: number;
  price: number;
  subtotal: number;
}

export interface ReturnView {
  id: string;
  return_no: string;
  invoice_no: string;
  created_at: string | null;
  party_name: string | null;
  refund_method: string | null;
  note: string | null;
  total: number;
  /** Cash handed back because the return took the debt below what was paid. */
  cash_refund: number;
  /** The tax within the total (sale returns). */
  tax_amount: number;
  items: ReturnLineView[];
  /** The reply as it came, for its receipt. */
  raw: Record<string, unknown>;
}

export interface ReturnKind {
  /** "Penjualan" or "Pembelian", as in "Buat Retur Penjualan". */
  docWord: string;
  listSearch: string;
  pickPlaceholder: string;
  partyLabel: string;
  doneLabel: string;
  /** The form's "Faktur:" line names the party too. */
  partyInHeader: boolean;
  /** Refunds are chosen for sale returns only. */
  hasRefund: boolean;
  emptyList: string;
  writePermission: Permission;
  listKey: string;
  pickKey: QueryKey;
  staleKeys: QueryKey[];
  deleteQuestion: (row: ReturnRow) => string;
  /** The body's line key. */
  itemKey: string;
  list(page: number, search: string): Promise<{ items: ReturnRow[]; total: number }>;
  get(id: string): Promise<ReturnView>;
  pick(search: string): Promise<PickRow[]>;
  /** The invoice, its lines as they can be returned now and what its returns gave back. */
  returnable(docId: string): Promise<{ doc: PickedDoc; lines: ReturnableLine[]; returnedTotal: number }>;
  /** Fetches what `returnable` needs when an invoice is picked. */
  docIdForPick(docId: string): Promise<string>;
  create(docId: string, body: object): Promise<ReturnView>;
  update(id: string, body: object): Promise<ReturnView>;
  remove(id: string): Promise<unknown>;
  print(ret: ReturnView, options: ReceiptOptions): Promise<void>;
}

type Raw = Record<string, unknown>;
const text = (v: unknown) => (typeof v === "string" ? v : null);
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const items = (v: Raw) => (Array.isArray(v.items) ? (v.items as Raw[]) : []);

function returnView(raw: Raw, invoiceKey: string, partyKey: string, itemKey: string, priceKey: string): ReturnView {
  return {
    id: String(raw.id ?? ""),
    return_no: String(raw.return_no ?? ""),
    invoice_no: text(raw[invoiceKey]) ?? "",
    created_at: text(raw.created_at),
    party_name: text(raw[partyKey]),
    refund_method: text(raw.refund_method),
    note: text(raw.note),
    total: num(raw.total),
    cash_refund: num(raw.cash_refund),
    tax_amount: num(raw.tax_amount),
    items: items(raw).map((i) => ({
      id: String(i.id ?? ""),
      itemId: String(i[itemKey] ?? ""),
      product_name: String(i.product_name ?? ""),
      unit_name: String(i.unit_name ?? ""),
      qty: num(i.qty),
      price: num(i[priceKey]),
      subtotal: num(i.subtotal),
    })),
    raw,
  };
}

/** What a return being changed holds per invoice line. */
export function ownQuantities(ret: ReturnView): Quantities {
  const own: Quantities = {};
  for (const l of ret.items) own[l.itemId] = (own[l.itemId] ?? 0) + l.qty;
  return own;
}

function returnableLines(raw: Raw, itemKey: string, doneKey: string): ReturnableLine[] {
  return items(raw).map((i) => ({
    itemId: String(i[itemKey] ?? ""),
    product_name: String(i.product_name ?? ""),
    unit_name: String(i.unit_name ?? ""),
    qty_done: num(i[doneKey]),
    qty_returned: num(i.qty_returned),
    qty_returnable: num(i.qty_returnable),
    subtotal: num(i.subtotal),
  }));
}

function picked(raw: unknown, partyKey: string): PickedDoc {
  const d = (raw ?? {}) as Raw;
  return {
    id: String(d.id ?? ""),
    invoice_no: String(d.invoice_no ?? ""),
    party_name: text(d[partyKey]),
    payment_method: text(d.payment_method),
    subtotal: num(d.subtotal),
    total: num(d.total),
    paid_amount: num(d.paid_amount),
  };
}

const pageQuery = (page: number, search: string) => ({ page, limit: 25, ...(search ? { search } : {}) });

function returnRows(reply: unknown, docKey: string, invoiceKey: string, partyKey: string) {
  const p = normalizePage<Raw>(reply, 1, 25);
  return {
    total: p.total,
    items: p.items.map((r) => ({
      id: String(r.id ?? ""),
      return_no: String(r.return_no ?? ""),
      doc_id: String(r[docKey] ?? ""),
      created_at: text(r.created_at),
      invoice_no: text(r[invoiceKey]) ?? "",
      party_name: text(r[partyKey]),
      total: num(r.total),
      refund_method: text(r.refund_method),
      item_count: typeof r.item_count === "number" ? r.item_count : null,
      cash_refund: num(r.cash_refund),
    })),
  };
}

const pickRows = (rows: Raw[], partyKey: string): PickRow[] =>
  rows.map((r) => ({ id: String(r.id ?? ""), invoice_no: String(r.invoice_no ?? ""), party_name: text(r[partyKey]), total: num(r.total) }));

const saleView = (raw: unknown) => returnView(raw as Raw, "sale_invoice_no", "customer_name", "sale_item_id", "unit_price");
const purchaseView = (raw: unknown) => returnView(raw as Raw, "purchase_invoice_no", "supplier_name", "purchase_item_id", "unit_cost");

export const SALE_RETURNS: ReturnKind = {
  docWord: "Penjualan",
  listSearch: "Cari no. retur, invoice, pelanggan...",
  pickPlaceholder: "Ketik no. invoice (min. 2 karakter)...",
  partyLabel: "Pelanggan",
  doneLabel: "Terjual",
  partyInHeader: false,
  hasRefund: true,
  emptyList: "Belum ada retur penjualan",
  writePermission: "sales.delete",
  listKey: "sale-returns",
  pickKey: ["sales", "return-pick"],
  staleKeys: [["sale-returns"], ["sales"], ["receivables"]],
  deleteQuestion: (row) =>
    `Hapus retur ${row.return_no}? Stok dan piutang akan disesuaikan.` +
    (row.cash_refund > 0 ? ` Terima kembali tunai ${formatMoney(row.cash_refund)} dari pelanggan.` : ""),
  itemKey: "sale_item_id",
  list: async (page, search) => returnRows(await api.getSaleReturnsPage(pageQuery(page, search)), "sale_id", "sale_invoice_no", "customer_name"),
  get: async (id) => saleView(await api.getSaleReturn(id)),
  pick: async (search) => pickRows((await api.getSalesPage<Raw>({ page: 1, limit: 10, search })).items, "customer_name"),
  docIdForPick: async (id) => id,
  returnable: async (id) => {
    const reply = (await api.getSaleReturnable<Raw>(id)) ?? {};
    return { doc: picked(reply.sale, "customer_name"), lines: returnableLines(reply, "sale_item_id", "qty_sold"), returnedTotal: num(reply.returned_total) };
  },
  create: async (id, body) => saleView(await api.createSaleReturn(id, body)),
  update: async (id, body) => saleView(await api.updateSaleReturn(id, body)),
  remove: (id) => api.deleteSaleReturn(id),
  print: (ret, options) => printSaleReturnNote(saleReturnNoteInput(ret.raw), options),
};

export const PURCHASE_RETURNS: ReturnKind = {
  docWord: "Pembelian",
  listSearch: "Cari no. retur, invoice, supplier...",
  pickPlaceholder: "Ketik no. invoice atau supplier (min. 2 karakter)...",
  partyLabel: "Supplier",
  doneLabel: "Dibeli",
  partyInHeader: true,
  hasRefund: false,
  emptyList: "Belum ada retur pembelian",
  writePermission: "purchases.write",
  listKey: "purchase-returns",
  pickKey: ["purchases", "return-pick"],
  staleKeys: [["purchase-returns"], ["purchases"], ["payables"]],
  deleteQuestion: (row) =>
    `Hapus retur ${row.return_no}? Stok dan hutang akan disesuaikan.` +
    (row.cash_refund > 0 ? ` Kembalikan tunai ${formatMoney(row.cash_refund)} ke supplier.` : ""),
  itemKey: "purchase_item_id",
  list: async (page, search) =>
    returnRows(await api.getPurchaseReturnsPage(pageQuery(page, search)), "purchase_id", "purchase_invoice_no", "supplier_name"),
  get: async (id) => purchaseView(await api.getPurchaseReturn(id)),
  pick: async (search) => pickRows((await api.getPurchasesPage<Raw>({ page: 1, limit: 10, search })).items, "supplier_name"),
  // The returnable lines are asked for the purchase as fetched.
  docIdForPick: async (id) => (await fetchComplete<Raw>(api.getPurchase, id)).id as string,
  returnable: async (id) => {
    const reply = (await api.getPurchaseReturnable<Raw>(id)) ?? {};
    return {
      doc: picked(reply.purchase, "supplier_name"),
      lines: returnableLines(reply, "purchase_item_id", "qty_bought"),
      returnedTotal: num(reply.returned_total),
    };
  },
  create: async (id, body) => purchaseView(await api.createPurchaseReturn(id, body)),
  update: async (id, body) => purchaseView(await api.updatePurchaseReturn(id, body)),
  remove: (id) => api.deletePurchaseReturn(id),
  print: (ret, options) => printPurchaseReturnNote(purchaseReturnNoteInput(ret.raw), options),
};
