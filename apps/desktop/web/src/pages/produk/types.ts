// Catalogue records as the server sends them, the fields these screens read.

export type ProductType = "barang" | "jasa";
export type CategoryType = ProductType | "both";

export interface ServerUnit {
  id: string;
  unit_name: string;
  conversion_factor: number;
  barcode?: string | null;
  price_buy?: number | null;
  price_sell?: number | null;
  is_base?: boolean;
  is_default_sale?: boolean;
}

export interface ServerTier {
  min_qty: number;
  max_qty?: number | null;
  price_per_base_unit: number;
  label?: string | null;
  sort_order?: number;
}

export interface ProductRecord {
  id: string;
  name: string;
  sku?: string | null;
  product_type: string;
  base_unit_name?: string | null;
  price_buy_base?: number | null;
  price_sell?: number | null;
  stock_base?: number | null;
  min_stock_base?: number | null;
  category_id?: string | null;
  has_image?: boolean;
  units?: ServerUnit[] | null;
  tiers?: ServerTier[] | null;
}

export interface Category {
  id: string;
  name: string;
  for_type: CategoryType;
  is_active?: boolean;
  product_count?: number;
}

export interface UnitPreset {
  id: string;
  name: string;
}
