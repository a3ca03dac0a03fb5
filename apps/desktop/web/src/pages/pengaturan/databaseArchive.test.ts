import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError, setBaseUrl, setToken, setUnauthorizedHandler } from "../../api";
import { todayText } from "../../lib/format";
import { BACKUP_CANCELLED, RESTORE_CANCELLED, TransferCancelled, WithdrawFailed, backupDatabase, restoreDatabase } from "./databaseArchive";

beforeEach(() => {
  setBaseUrl("http://10.0.0.5:4789");
  setToken("t0k");
});
afterEach(() => {
  delete window.__KELVARIND_IPC__;
  setToken(null);
  setUnauthorizedHandler(null);
});

/** The desktop bridge answering each command with `answer`. */
function shell(answer: unknown) {
  const spy = vi.fn().mockResolvedValue(answer);
  window.__KELVARIND_IPC__ = { invoke: spy };
  return spy;
}

describe("the archive through the desktop shell", () => {
  it("asks the shell to stream the backup route into the chosen file", async () => {
    const spy = shell({ status: 200, path: "/home/toko/db.zip", size_bytes: 1536 });
    await expect(backupDatabase()).resolves.toBe("Backup disimpan: /home/toko/db.zip (1.5 KB)");
    expect(spy).toHaveBeenCalledWith("save_url_to_file", {
      url: "http://10.0.0.5:4789/database/backup",
      headers: { Authorization: "Bearer t0k", Accept: "application/zip" },
      filename: `kelvarind-db-${todayText()}.zip`,
    });
  });

  it("sends the chosen file as the restore's body and reads the server's reply", async () => {
    const spy = shell({ status: 200, body: '{"message":"siap","needs_restart":true,"success":true}' });
    await expect(restoreDatabase("/home/toko/db.zip")).resolves.toEqual({ message: "siap", needs_restart: true, success: true });
    expect(spy).toHaveBeenCalledWith("post_file_to_url", {
      url: "http://10.0.0.5:4789/database/restore",
      headers: { Authorization: "Bearer t0k", "Content-Type": "application/zip" },
      path: "/home/toko/db.zip",
    });
  });

  it.each([
    ["the backup", () => backupDatabase()],
    ["the restore", () => restoreDatabase("/home/toko/db.zip")],
  ])("a refusal of %s is the server's text, and a 401 logs out", async (_label, action) => {
    const loggedOut = vi.fn();
    setUnauthorizedHandler(loggedOut);
    shell({ status: 401, body: "Invalid token" });
    const error = await action().catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ApiError);
    expect([(error as ApiError).message, (error as ApiError).status]).toEqual(["Invalid token", 401]);
    expect(loggedOut).toHaveBeenCalledTimes(1);
  });
});

/** fetch answering each call in turn; the calls are kept. */
function server(...answers: (Response | Error)[]) {
  const spy = vi.fn(async () => {
    const next = answers.shift();
    if (!next) throw new Error("no more answers");
    if (next instanceof Error) throw next;
    return next;
  });
  vi.stubGlobal("fetch", spy);
  return spy;
}
const json = (value: unknown, status = 200) => new Response(JSON.stringify(value), { status });
afterEach(() => vi.unstubAllGlobals());

describe("the user's cancel", () => {
  it("of a backup in the shell's dialog is told as such", async () => {
    shell({ status: 0, cancelled: true });
    const error = await backupDatabase().catch((e: unknown) => e);
    expect(error).toBeInstanceOf(TransferCancelled);
    expect((error as Error).message).toBe(BACKUP_CANCELLED);
  });

  it("of a restore takes back what the server may hold, at any stage", async () => {
    shell({ status: 0, cancelled: true });
    const fetched = server(json({ message: RESTORE_CANCELLED, success: true, withdrawn: true }));
    const error = await restoreDatabase("/home/toko/db.zip").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(TransferCancelled);
    expect((error as Error).message).toBe(RESTORE_CANCELLED);
    expect(fetched).toHaveBeenCalledTimes(1);
    const [url, init] = fetched.mock.calls[0] as unknown as [string, RequestInit];
    expect([url, init.method, (init.headers as Record<string, string>).Authorization]).toEqual([
      "http://10.0.0.5:4789/database/restore",
      "DELETE",
      "Bearer t0k",
    ]);
  });

  it("of a restore whose withdrawal fails says the archive may still be applied", async () => {
    shell({ status: 0, cancelled: true });
    server(new TypeError("Failed to fetch"));
    const error = await restoreDatabase("/home/toko/db.zip").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(WithdrawFailed);
    expect((error as Error).message).toContain("data toko diganti saat program Kelvarind di PC server dimulai ulang");
  });

  it("of a browser's upload aborts it and withdraws", async () => {
    const controller = new AbortController();
    const fetched = vi.fn(async (_url: string, init: RequestInit) => {
      if (init.method === "DELETE") return json({ withdrawn: true });
      return new Promise<Response>((_resolve, reject) => init.signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError"))));
    });
    vi.stubGlobal("fetch", fetched);
    const sent = restoreDatabase(new File(["PK"], "db.zip"), controller.signal).catch((e: unknown) => e);
    controller.abort();
    expect(await sent).toBeInstanceOf(TransferCancelled);
    expect(fetched.mock.calls.map(([, init]) => init.method)).toEqual(["POST", "DELETE"]);
  });
});

describe("a browser's backup", () => {
  it("asks for a ticket and hands its address to the browser's download", async () => {
    const fetched = server(json({ filename: "kelvarind-db-2025-03-01.zip", size_bytes: 1536, ticket: "ab12" }));
    const clicked: string[] = [];
    const click = vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push(this.href);
    });
    await expect(backupDatabase()).resolves.toBe("Backup kelvarind-db-2025-03-01.zip (1.5 KB) sedang diunduh browser; lihat daftar unduhan browser.");
    const [url, init] = fetched.mock.calls[0] as unknown as [string, RequestInit];
    expect([url, init.method]).toEqual(["http://10.0.0.5:4789/database/backup/ticket", "POST"]);
    expect(clicked).toEqual(["http://10.0.0.5:4789/database/backup/download?ticket=ab12"]);
    click.mockRestore();
  });
});
