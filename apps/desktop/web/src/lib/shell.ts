// Typed calls of the desktop commands. The bridge module is loaded on first use, so a page
// outside the desktop program never needs it.

import type { CommandArgs } from "./bridge";

async function call<T>(name: string, args: CommandArgs = {}): Promise<T> {
  const { invoke } = await import("./bridge");
  return invoke<T>(name, args);
}

export async function hasDesktop(): Promise<boolean> {
  const { isDesktop } = await import("./bridge");
  return isDesktop();
}

export const getApiBaseUrl = () => call<string>("get_api_base_url");

export interface ClientConfig {
  deploy_mode: string;
  server_url: string | null;
}

export const getClientConfig = () => call<ClientConfig>("get_client_config");

export const saveClientConfig = (deployMode: string, serverUrl: string | null) =>
  call<null>("save_client_config", { deployMode, serverUrl });

export const listPrinters = () => call<string[]>("list_printers");

/** The receipt as laid out; the printer name trimmed (empty means the default printer). */
export function printReceipt(content: string, printerName: string | null | undefined, paperWidth: string) {
  const name = (printerName ?? "").trim();
  return call<null>("print_receipt", {
    content,
    printerName: name === "" ? null : name,
    paperWidth: paperWidth === "58" ? "58" : "80",
  });
}

export const saveReportFile = (filename: string, content: string) =>
  call<string>("save_report_file", { filename, content });
export const saveReportPdf = (filename: string, base64Data: string) =>
  call<string>("save_report_pdf", { filename, base64Data });
export const saveBackupFile = (filename: string, base64Data: string) =>
  call<string>("save_backup_file", { filename, base64Data });
export const saveZipFile = (filename: string, base64Data: string) =>
  call<string>("save_zip_file", { filename, base64Data });
export const pickExcelFile = () => call<string | null>("pick_excel_file");
export const pickZipFile = () => call<string | null>("pick_zip_file");
export const readFileBase64 = (path: string) => call<string>("read_file_base64", { path });
export const restartApp = () => call<never>("restart_app");

/**
 * A transfer's answer from the server: its status, and its body unless a file was written
 * (`path` and `size_bytes` then); `cancelled` when the user cancelled it in the shell's dialog
 * (status 0: no answer is known).
 */
export interface UrlAnswer {
  status: number;
  body?: string;
  path?: string;
  size_bytes?: number;
  cancelled?: boolean;
}
/** The shell asks where to save, then writes the GET's answer there as it streams in. */
export const saveUrlToFile = (url: string, headers: Record<string, string>, filename: string) =>
  call<UrlAnswer>("save_url_to_file", { url, headers, filename });
/** The shell sends the file at `path` as the POST's body, read as it goes. */
export const postFileToUrl = (url: string, headers: Record<string, string>, path: string) =>
  call<UrlAnswer>("post_file_to_url", { url, headers, path });

/** A cancelled dialog is not an error worth showing. */
export const isCancelled = (error: unknown) => typeof error === "string" && error.includes("dibatalkan");
