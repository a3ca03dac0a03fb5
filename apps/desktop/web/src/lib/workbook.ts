// The master-data workbook: nine named sheets, one header row each, built from the backup
// document of GET /backup/export and read back into the document POST /backup/import takes.
// Its parts, each with its own rules: workbookCells (what a cell holds and how it reads),
// workbookSheets (sheets <-> document, and where each record came from), workbookFile (XLSX
// bytes: formulas, dates, merged ranges, files of other kinds) and workbookNotes (the texts of
// the outcome). This entry holds the sample workbook and the file names.
import type { BackupDocument } from "./workbookSheets";

export * from "./workbookCells";
export * from "./workbookFile";
export * from "./workbookNotes";
export * from "./workbookSheets";

/** The sample workbook's document: every id empty, so its units and tier attach to nothing. */
export const SAMPLE_DOCUMENT: BackupDocument = {
  version: 1,
  exported_at: "",
  store_name: "Contoh Toko",
  store_address: "Jl. Contoh No. 1",
  categories: [
    { name: "Makanan", for_type: "barang", is_active: true },
    { name: "Minuman", for_type: "barang", is_active: true },
  ],
  unit_presets: [{ name: "pcs" }, { name: "kg" }, { name: "dus" }],
  expense_categories: [
    { name: "Operasional", is_active: true },
    { name: "Gaji", is_active: true },
  ],
  products: [
    {
      name: "Contoh Produk A",
      sku: "SKU001",
      product_type: "barang",
      base_unit_name: "pcs",
      price_buy_base: 5000,
      price_sell: 7500,
      stock_base: 100,
      min_stock_base: 10,
      is_active: true,
      units: [
        { unit_name: "pcs", conversion_factor: 1, barcode: "8991234567890", price_buy: 5000, price_sell: 7500, is_base: true, is_default_sale: true },
        { unit_name: "dus", conversion_factor: 12, price_buy: 55000, price_sell: 85000, is_base: false, is_default_sale: false },
      ],
      tiers: [{ min_qty: 10, max_qty: 49, price_per_base_unit: 7000, label: "Grosir kecil", sort_order: 1 }],
    },
  ],
  customers: [{ name: "Pelanggan Umum", credit_limit: 0 }],
  suppliers: [{ name: "Supplier Contoh", phone: "08123456789", address: "Jl. Supplier", payment_terms_days: 30 }],
};

export const TEMPLATE_FILE_NAME = "kelvarind-template-import.xlsx";
export const exportFileName = (today: string) => `kelvarind-data-${today}.xlsx`;
export const XLSX_TYPE = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
