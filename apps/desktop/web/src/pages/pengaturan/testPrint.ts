// "Cetak Uji": the fixed test sale laid out as a sale receipt with the printer tab's values.
import type { Settings } from "../../api/types";
import { printSaleReceipt, type ReceiptOptions, type SaleReceiptInput } from "../../lib/receipt";
import type { SettingsForm } from "./rules";

const STARTED_AT = new Date().toISOString();

// The whole sale record, as the server would give it; the receipt reads what it prints.
const TEST_SALE = {
  id: "test",
  invoice_no: "TEST-001",
  subtotal: 25000,
  discount: 0,
  total: 25000,
  payment_method: "tunai",
  payment_status: "paid",
  paid_amount: 50000,
  change_amount: 25000,
  created_by: "test",
  created_at: STARTED_AT,
  items: [{ product_name: "Produk Contoh", unit_name: "pcs", qty: 2, qty_base: 2, unit_price: 12500, discount: 0, subtotal: 25000 }],
};

/** The typed store name and address win over the saved ones; the printer values are the form's, saved or not. */
export function testReceiptOptions(form: SettingsForm, settings: Partial<Settings> | null, cashier: string): ReceiptOptions {
  return {
    storeName: form.storeName || settings?.store_name,
    storeAddress: form.storeAddress || settings?.store_address,
    cashierName: cashier,
    paperWidth: form.paperWidth,
    footerText: form.footerText,
    printerName: form.printerName,
  };
}

export const printTestReceipt = (form: SettingsForm, settings: Partial<Settings> | null, cashier: string) =>
  printSaleReceipt(TEST_SALE satisfies SaleReceiptInput, testReceiptOptions(form, settings, cashier));
