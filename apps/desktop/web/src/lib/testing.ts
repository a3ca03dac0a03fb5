// Test fixtures shared by the pricing and cart tests: rice by the kg and in sacks of 5 kg with
// three quantity tiers.
import type { Product, Unit } from "./pricing";

export const kg: Unit = { id: "kg", unit_name: "kg", conversion_factor: 1, is_base: true, is_default_sale: true };
export const sack: Unit = { id: "s5", unit_name: "karung 5kg", conversion_factor: 5 };
export const rice: Product = {
  id: "beras",
  name: "Beras",
  product_type: "barang",
  price_sell: 16000,
  units: [kg, sack],
  tiers: [
    { id: "t1", min_qty: 1, max_qty: 4.9, price_per_base_unit: 15000, label: "Eceran", sort_order: 0 },
    { id: "t2", min_qty: 5, max_qty: 24.9, price_per_base_unit: 14000, label: "Grosir", sort_order: 1 },
    { id: "t3", min_qty: 25, max_qty: null, price_per_base_unit: 13000, sort_order: 2 },
  ],
};
