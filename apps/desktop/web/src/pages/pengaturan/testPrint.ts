// "Cetak Uji": the fixed test sale laid out as a sale receipt with the printer tab's values.
import type { Settings } from "../../api/types";
import { printSaleReceipt, type ReceiptOptions } from "../../lib/receipt";
import { TEST_RECEIPT, type SettingsForm } from "./rules";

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
  printSaleReceipt(TEST_RECEIPT, testReceiptOptions(form, settings, cashier));
