// The replies the till reads.
import type { Product } from "../../lib/pricing";
import type { SaleReceiptInput } from "../../lib/receipt";
import type { ParkedLine } from "../../stores/cart";

export interface TillProduct extends Product {
  sku?: string | null;
  category_id?: string | null;
  has_image?: boolean;
}

export interface Category {
  id: string;
  name: string;
  is_active?: boolean;
}

export interface Customer {
  id: string;
  name: string;
  phone?: string | null;
}

export interface Parked {
  id: string;
  label?: string | null;
  item_count: number;
  subtotal: number;
  parked_by_name?: string | null;
}

export interface Restored {
  customer_id?: string | null;
  discount?: number | null;
  items?: ParkedLine[] | null;
}

/** The stored sale, as its detail reads it: the receipt prints from it. */
export interface SaleReply extends SaleReceiptInput {
  id: string;
  invoice_no: string;
  change_amount: number;
}
