// What the sales screen reads of the server's sale and customer records.
import type { Product } from "../../lib/pricing";

export interface SaleRow {
  id: string;
  invoice_no: string;
  created_at: string;
  customer_name: string | null;
  created_by_name: string | null;
  total: number;
  payment_method: string;
  payment_status: string;
  item_count: number | null;
}

export interface SaleItem {
  id: string;
  product_id: string;
  product_name: string;
  product_type?: string | null;
  unit_id?: string | null;
  unit_name: string;
  qty: number;
  unit_price: number;
  subtotal: number;
  discount?: number | null;
}

export interface SaleDetail {
  id: string;
  invoice_no: string;
  created_at: string;
  created_by_name: string | null;
  /** The cashier who made a sale kept on a till's PC that the creator took over and sent. */
  taken_over_from_name?: string | null;
  customer_id: string | null;
  customer_name: string | null;
  payment_method: string;
  payment_status: string;
  due_date: string | null;
  paid_amount: number;
  subtotal: number;
  discount: number | null;
  tax_amount: number;
  /** The rate the sale was taxed at, 0 without tax. */
  tax_rate?: number;
  /** Returns keep its lines and discount as they are. */
  has_returns?: boolean;
  total: number;
  change_amount: number;
  items: SaleItem[];
}

export interface Customer {
  id: string;
  name: string;
  phone: string | null;
}

/** A product as the sale editor prices it. */
export type EditProduct = Product & { sku?: string | null };
