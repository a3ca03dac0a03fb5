import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError, setBaseUrl, setToken, setUnauthorizedHandler } from "../../api";
import { todayText } from "../../lib/format";
import { backupDatabase, dispositionName, restoreDatabase } from "./databaseArchive";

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

describe("dispositionName", () => {
  it.each([
    ['attachment; filename="kelvarind-db-2025-03-01.zip"', "kelvarind-db-2025-03-01.zip"],
    ["attachment; filename=kelvarind-db-2025-03-01.zip", "kelvarind-db-2025-03-01.zip"],
    ["attachment; filename*=UTF-8''toko%20baru.zip", "toko baru.zip"],
    ["attachment", null],
    [null, null],
  ])("%s", (header, name) => {
    expect(dispositionName(header)).toBe(name);
  });
});
