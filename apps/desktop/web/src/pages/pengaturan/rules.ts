// The settings screen's rules that hold no state: the form filled from the settings, what the
// saves send, the user form checks, the test receipt and the texts of the system panels.
import type { Settings } from "../../api/types";

export const DEFAULT_FOOTER = "Terima kasih atas kunjungan Anda";
/** What the server gives a user created without a password, unless its setting says otherwise. */
export const DEFAULT_USER_PASSWORD = "kabutgem907";

/** The fields of the "Toko" and "Printer" tabs, shared by both. */
export interface SettingsForm {
  storeName: string;
  storeAddress: string;
  taxEnabled: boolean;
  taxRate: string;
  skuAuto: boolean;
  autoPrint: boolean;
  paperWidth: "58" | "80";
  printerName: string;
  footerText: string;
}

export function formFromSettings(s: Partial<Settings> | null | undefined): SettingsForm {
  const settings = s ?? {};
  return {
    storeName: settings.store_name ?? "",
    storeAddress: settings.store_address ?? "",
    taxEnabled: settings.tax_enabled === true,
    taxRate: typeof settings.tax_rate === "number" ? String(settings.tax_rate) : "11",
    skuAuto: settings.sku_auto_generate === true,
    autoPrint: settings.receipt_auto_print !== false,
    paperWidth: settings.receipt_paper_width === "58" ? "58" : "80",
    printerName: settings.receipt_printer_name ?? "",
    footerText: settings.receipt_footer_text || DEFAULT_FOOTER,
  };
}

/** The leading number of the text, held to 0..100; 0 without a number. */
export function taxRateValue(text: string): number {
  const n = Number.parseFloat(text);
  if (!Number.isFinite(n)) return 0;
  return Math.min(100, Math.max(0, n));
}

export const storeSettingsBody = (f: SettingsForm) => ({
  store_name: f.storeName,
  store_address: f.storeAddress,
  sku_auto_generate: f.skuAuto,
  tax_enabled: f.taxEnabled,
  tax_rate: taxRateValue(f.taxRate),
});

export const printerSettingsBody = (f: SettingsForm) => ({
  receipt_auto_print: f.autoPrint,
  receipt_paper_width: f.paperWidth,
  receipt_printer_name: f.printerName,
  receipt_footer_text: f.footerText,
});

// Users

export interface NewUserForm {
  username: string;
  name: string;
  password: string;
  role: string;
}

export const EMPTY_NEW_USER: NewUserForm = { username: "", name: "", password: "", role: "kasir" };

/** The first failed check's text, or the body of POST /users (no password key when empty). */
export function newUserRequest(f: NewUserForm): { error: string } | { body: Record<string, string> } {
  const username = f.username.trim();
  const name = f.name.trim();
  if (!username) return { error: "Username wajib diisi" };
  if (!name) return { error: "Nama wajib diisi" };
  if (f.password !== "" && f.password.length < 6) return { error: "Password minimal 6 karakter" };
  return { body: { username, name, role: f.role, ...(f.password !== "" ? { password: f.password } : {}) } };
}

export interface EditUserForm {
  name: string;
  role: string;
  isActive: boolean;
  password: string;
}

/** The length check counts the blanks; the password goes out trimmed, and only when not blank. */
export function editUserRequest(f: EditUserForm): { error: string } | { body: Record<string, unknown> } {
  const name = f.name.trim();
  if (!name) return { error: "Nama wajib diisi" };
  if (f.password !== "" && f.password.length < 6) return { error: "Password minimal 6 karakter" };
  const password = f.password.trim();
  return { body: { name, role: f.role, is_active: f.isActive, ...(password ? { password } : {}) } };
}

// Role permissions

/** Whether two matrices enable the same permissions per role; order carries no meaning. */
export function sameMatrix(a: Record<string, string[]>, b: Record<string, string[]>): boolean {
  const roles = new Set([...Object.keys(a), ...Object.keys(b)]);
  for (const role of roles) {
    const x = new Set(a[role] ?? []);
    const y = new Set(b[role] ?? []);
    if (x.size !== y.size || [...x].some((p) => !y.has(p))) return false;
  }
  return true;
}

// The printer test: a fixed sale, stamped with the time the page started.

const startedAt = new Date(performance.timeOrigin).toISOString();

export const TEST_RECEIPT = {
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
  created_at: startedAt,
  items: [
    { product_name: "Produk Contoh", unit_name: "pcs", qty: 2, qty_base: 2, unit_price: 12500, discount: 0, subtotal: 25000 },
  ],
};

// System tab

/** "http://{ip}:{port}" for each local address; 4789 when the settings name no port. */
/** What other PCs type: loopback addresses reach only this PC, so none is offered. */
export const serverAddresses = (ips: string[], port: number | null | undefined) =>
  ips.filter((ip) => !ip.startsWith("127.")).map((ip) => `http://${ip}:${port || 4789}`);

/** 1023 B, 1.5 KB, 2.0 MB. */
export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}
