// The database archive between the server and a file, never through the page as one string:
// in the desktop program the shell streams it between the socket and the file the user chose;
// in a browser the server builds it for a one-time ticket and the browser's own download takes
// it, and a picked file goes as the body.
import { authorization, getBaseUrl, replyFailure, requestResponse } from "../../api";
import { todayText } from "../../lib/format";
import { hasDesktop, postFileToUrl, saveUrlToFile, type UrlAnswer } from "../../lib/shell";
import { sizeText } from "./rules";

const BACKUP_PATH = "/database/backup";
const TICKET_PATH = "/database/backup/ticket";
const DOWNLOAD_PATH = "/database/backup/download";
const RESTORE_PATH = "/database/restore";
export const ZIP_TYPE = "application/zip";

export const BACKUP_CANCELLED = "Backup dibatalkan";
/** The server's own word for a withdrawn restore, and the page's after its cancel. */
export const RESTORE_CANCELLED = "Restore dibatalkan. Data toko tidak diganti.";

/** The user's own cancel: the panel shows its text as what happened, not as a failure. */
export class TransferCancelled extends Error {
  constructor(message: string) {
    super(message);
    this.name = "TransferCancelled";
  }
}

/** The name the save dialog suggests; the server names its answer the same way. */
export const backupFileName = (day?: Date) => `kelvarind-db-${todayText(day)}.zip`;

/** A transfer the server refused becomes the error every request makes of such an answer. */
function accepted(path: string, answer: UrlAnswer): UrlAnswer {
  if (answer.status >= 200 && answer.status <= 299) return answer;
  throw replyFailure(path, answer.status, "", answer.body ?? "");
}

/** A request the page may cancel: its cancel is `cancelled`, any other failure its own. */
async function cancellable<T>(signal: AbortSignal | undefined, cancelled: () => Promise<never>, work: () => Promise<T>): Promise<T> {
  try {
    return await work();
  } catch (error) {
    if (signal?.aborted) return cancelled();
    throw error;
  }
}

interface Ticket {
  ticket: string;
  filename: string;
  size_bytes: number;
}

/** The browser saves the address's answer by its own download, as a file it streams to disk. */
function startDownload(url: string): void {
  const link = document.createElement("a");
  link.href = url;
  link.rel = "noreferrer";
  link.style.display = "none";
  document.body.appendChild(link);
  link.click();
  link.remove();
}

/** Takes a backup into a file; answers the panel's success text. `signal` cancels it in a browser. */
export async function backupDatabase(signal?: AbortSignal): Promise<string> {
  if (await hasDesktop()) {
    const headers = { ...authorization(), Accept: ZIP_TYPE };
    const answer = await saveUrlToFile(getBaseUrl() + BACKUP_PATH, headers, backupFileName());
    if (answer.cancelled) throw new TransferCancelled(BACKUP_CANCELLED);
    const saved = accepted(BACKUP_PATH, answer);
    return `Backup disimpan: ${saved.path} (${sizeText(saved.size_bytes ?? 0)})`;
  }
  const cancelled = () => Promise.reject(new TransferCancelled(BACKUP_CANCELLED));
  const ticket = await cancellable(signal, cancelled, async () => {
    const response = await requestResponse(TICKET_PATH, { method: "POST", cache: "no-store", signal });
    return (await response.json()) as Ticket;
  });
  startDownload(`${getBaseUrl()}${DOWNLOAD_PATH}?ticket=${encodeURIComponent(ticket.ticket)}`);
  return `Backup ${ticket.filename} (${sizeText(ticket.size_bytes)}) sedang diunduh browser; lihat daftar unduhan browser.`;
}

export interface RestoreReply {
  message?: string;
  needs_restart?: boolean;
  replaced?: boolean;
}

/** Nothing stays pending: the server takes back whatever of the restore it holds, and says whether it held any. */
export async function withdrawRestore(): Promise<string> {
  const response = await requestResponse(RESTORE_PATH, { method: "DELETE" });
  return ((await response.json()) as { message: string }).message;
}

/** A cancel whose withdrawal did not reach the server: the panel offers to try it again. */
export class WithdrawFailed extends Error {
  constructor(reason: string) {
    super(
      `Pembatalan restore belum sampai ke server: ${reason}. Jika file backup sudah diterima server, data toko diganti saat ` +
        `program Kelvarind di PC server dimulai ulang. Tekan "Batalkan restore" untuk mencoba lagi.`,
    );
    this.name = "WithdrawFailed";
  }
}

/**
 * The user cancelled while the archive went, or waited for the server's answer: the server may
 * hold it already, so it is taken back; the shop is never restored after a cancel.
 */
async function cancelRestore(): Promise<never> {
  try {
    await withdrawRestore();
  } catch (error) {
    throw new WithdrawFailed(error instanceof Error ? error.message : String(error));
  }
  throw new TransferCancelled(RESTORE_CANCELLED);
}

/** Sends an archive to be restored: a path the shell reads, or a file picked in a browser. */
export async function restoreDatabase(file: string | File, signal?: AbortSignal): Promise<RestoreReply> {
  if (typeof file === "string") {
    const headers = { ...authorization(), "Content-Type": ZIP_TYPE };
    const answer = await postFileToUrl(getBaseUrl() + RESTORE_PATH, headers, file);
    if (answer.cancelled) return cancelRestore();
    return JSON.parse(accepted(RESTORE_PATH, answer).body || "{}") as RestoreReply;
  }
  return cancellable(signal, cancelRestore, async () => {
    const response = await requestResponse(RESTORE_PATH, { method: "POST", headers: { "Content-Type": ZIP_TYPE }, body: file, signal });
    return (await response.json()) as RestoreReply;
  });
}

/** The pause between the restore's answer and the restart, so its text can be read. */
export const RESTART_DELAY_MS = 1200;
