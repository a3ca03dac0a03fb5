// What the purchases screen reads of the server's records.
import type { Product } from "../../lib/pricing";

export interface Supplier {
  id: string;
  name: string;
}

export type Goods = Product & { sku?: string | null };

export interface PurchaseRow {
  id: string;
  invoice_no: string;
  supplier_name: string | null;
  created_at: string;
  total: number;
  payment_status: string;
}

export interface PurchaseItem {
  id: string;
  product_id: string;
  product_name: string;
  unit_id: string | null;
  unit_name: string;
  qty: number;
  unit_cost: number;
  subtotal: number;
}

export interface PurchaseDetail {
  id: string;
  invoice_no: string;
  supplier_id: string | null;
  supplier_name: string | null;
  created_at: string;
  payment_method: string;
  payment_status: string;
  paid_amount: number;
  total: number;
  items: PurchaseItem[];
}
