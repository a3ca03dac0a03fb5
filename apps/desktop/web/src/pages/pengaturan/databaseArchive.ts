// The database archive between the server and a file, never through the page as one string:
// in the desktop program the shell streams it between the socket and the file the user chose;
// in a browser it is a download of the streamed route, and a picked file sent as the body.
import { authorization, getBaseUrl, replyFailure, requestResponse } from "../../api";
import { downloadFile } from "../../lib/files";
import { todayText } from "../../lib/format";
import { hasDesktop, postFileToUrl, saveUrlToFile, type UrlAnswer } from "../../lib/shell";
import { sizeText } from "./rules";

const BACKUP_PATH = "/database/backup";
const RESTORE_PATH = "/database/restore";
export const ZIP_TYPE = "application/zip";

/** The name the save dialog suggests; the server names its answer the same way. */
export const backupFileName = (day?: Date) => `kelvarind-db-${todayText(day)}.zip`;

/** The file name of a Content-Disposition header, or null. */
export function dispositionName(header: string | null): string | null {
  const match = header ? /filename\*?=(?:UTF-8'')?"?([^";]+)"?/i.exec(header) : null;
  return match ? decodeURIComponent(match[1].trim()) : null;
}

/** A transfer the server refused becomes the error every request makes of such an answer. */
function accepted(path: string, answer: UrlAnswer): UrlAnswer {
  if (answer.status >= 200 && answer.status <= 299) return answer;
  throw replyFailure(path, answer.status, "", answer.body ?? "");
}

/** Takes a backup into a file; answers the panel's success text. */
export async function backupDatabase(): Promise<string> {
  if (await hasDesktop()) {
    const headers = { ...authorization(), Accept: ZIP_TYPE };
    const saved = accepted(BACKUP_PATH, await saveUrlToFile(getBaseUrl() + BACKUP_PATH, headers, backupFileName()));
    return `Backup disimpan: ${saved.path} (${sizeText(saved.size_bytes ?? 0)})`;
  }
  const response = await requestResponse(BACKUP_PATH, { headers: { Accept: ZIP_TYPE }, cache: "no-store" });
  const archive = await response.blob();
  const filename = dispositionName(response.headers.get("Content-Disposition")) ?? backupFileName();
  downloadFile(filename, ZIP_TYPE, archive);
  return `Backup ${filename} berhasil diunduh (${sizeText(archive.size)})`;
}

export interface RestoreReply {
  message?: string;
  needs_restart?: boolean;
}

/** Sends an archive to be restored: a path the shell reads, or a file picked in a browser. */
export async function restoreDatabase(file: string | File): Promise<RestoreReply> {
  if (typeof file === "string") {
    const headers = { ...authorization(), "Content-Type": ZIP_TYPE };
    const answer = accepted(RESTORE_PATH, await postFileToUrl(getBaseUrl() + RESTORE_PATH, headers, file));
    return JSON.parse(answer.body || "{}") as RestoreReply;
  }
  const response = await requestResponse(RESTORE_PATH, { method: "POST", headers: { "Content-Type": ZIP_TYPE }, body: file });
  return (await response.json()) as RestoreReply;
}
