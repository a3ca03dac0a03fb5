// "Cetak Uji": the fixed test sale laid out as a sale receipt with the printer tab's values.
import type { Settings } from "../../api/types";
import type { SettingsForm } from "./rules";

// Waits for the shared receipt layouts.
export async function printTestReceipt(_form: SettingsForm, _settings: Settings | null, _cashier: string): Promise<void> {
  throw new Error("Cetak uji gagal");
}
