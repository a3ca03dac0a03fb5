import { Buffer } from "node:buffer";
import { mkdtemp, readFile, rm, stat, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import type { Page, Route } from "@playwright/test";
import { RESTART_DELAY_MS } from "../src/pages/pengaturan/databaseArchive";
import type { BridgeStub } from "./support/bridge";
import { kelvarind } from "./support/harness";

// The database archive of the system tab against the real server: the backup into a file and
// the restore, in the desktop program (the shell's transfers, stood in for) and in a plain
// browser, and "Batal" at each stage: what the panel says is what the server did.
const { test, env, expect } = kelvarind(async ({ api }) => {
  await api.completeSetup("Toko Arsip");
});

const owner = () => env.api.owner();
const status = (page: Page) => page.getByRole("status");
const alert = (page: Page) => page.getByRole("alert");
const acceptDialogs = (page: Page) => page.on("dialog", (d) => void d.accept());
const pendingPath = () => path.join(env.server.dataDir, "restore_pending.zip");
const pendingRestore = () => readFile(pendingPath());
const hasPending = () =>
  stat(pendingPath()).then(
    () => true,
    () => false,
  );
const RESTORE_CANCELLED = "Restore dibatalkan. Data toko tidak diganti.";
/**
 * Past the moment a restart would have come: a timer of the page's own, set after the answer
 * was shown and running longer than the restart's pause, fires after any restart timer set
 * before it, however slow the machine.
 */
const pastRestartMoment = (page: Page) =>
  page.evaluate((ms) => new Promise((resolve) => setTimeout(resolve, ms)), RESTART_DELAY_MS + 100);

/** Entry names of a ZIP archive, from its central directory. */
function zipEntries(zip: Buffer): string[] {
  const end = zip.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  let at = zip.readUInt32LE(end + 16);
  const names: string[] = [];
  for (let i = 0; i < zip.readUInt16LE(end + 10); i++) {
    const nameLength = zip.readUInt16LE(at + 28);
    names.push(zip.subarray(at + 46, at + 46 + nameLength).toString("utf8"));
    at += 46 + nameLength + zip.readUInt16LE(at + 30) + zip.readUInt16LE(at + 32);
  }
  return names;
}

async function openSystem(page: Page, app: { open(path: string, o: object): Promise<void> }) {
  acceptDialogs(page);
  await app.open("/pengaturan", { as: await owner() });
  await page.getByRole("tab", { name: "Sistem" }).click();
}

/** A whole archive of this shop, as the server makes it. */
async function archiveOf(): Promise<Buffer> {
  const session = await owner();
  const reply = await fetch(`${env.server.url}/database/backup`, { headers: { Authorization: `Bearer ${session.token}`, Accept: "application/zip" } });
  expect(reply.status).toBe(200);
  return Buffer.from(await reply.arrayBuffer());
}

/**
 * The shell's transfers as the desktop program makes them: the GET's answer written to a file
 * of `folder` (the save dialog's choice), and a file sent as the POST's body; both against the
 * real server, with the headers the page gave.
 */
function shellTransfers(bridge: BridgeStub, folder: string) {
  bridge.handle("save_url_to_file", async (args) => {
    const reply = await fetch(args.url as string, { headers: args.headers as Record<string, string> });
    if (!reply.ok) return { value: { status: reply.status, body: await reply.text() } };
    const file = path.join(folder, "db.zip");
    const bytes = Buffer.from(await reply.arrayBuffer());
    await writeFile(file, bytes);
    return { value: { status: reply.status, path: file, size_bytes: bytes.length } };
  });
  bridge.handle("post_file_to_url", async (args) => {
    const body = await readFile(args.path as string);
    const reply = await fetch(args.url as string, { method: "POST", headers: args.headers as Record<string, string>, body: new Uint8Array(body) });
    return { value: { status: reply.status, body: await reply.text() } };
  });
}

test.describe("in the desktop program", () => {
  test("the shell streams the archive to the chosen file and back; a restore restarts 1200 ms later", async ({ app, bridge, page }) => {
    const folder = await mkdtemp(path.join(tmpdir(), "kv-e2e-zip-"));
    shellTransfers(bridge, folder);
    await openSystem(page, app);
    await page.getByRole("button", { name: "Backup Database" }).click();
    await expect(status(page)).toHaveText(new RegExp(`^Backup disimpan: ${folder.replace(/[.]/g, "\\.")}/db\\.zip \\(\\d+\\.\\d [KM]B\\)$`));
    const [asked] = bridge.callsOf("save_url_to_file");
    expect(asked.filename).toMatch(/^kelvarind-db-\d{4}-\d{2}-\d{2}\.zip$/);
    expect(asked.url).toBe(`${env.server.url}/database/backup`);
    const archive = await readFile(path.join(folder, "db.zip"));
    expect(zipEntries(archive)).toEqual(expect.arrayContaining(["manifest.json", "kelvarind.db"]));

    bridge.answer("pick_zip_file", path.join(folder, "db.zip"));
    // Both moments on the page's own clock: the restore's answer and the restart call.
    await page.evaluate(() => {
      const w = window as unknown as { __times: Record<string, number>; __KELVARIND_IPC__: { invoke(n: string, a?: unknown): Promise<unknown> } };
      w.__times = {};
      const invoke0 = w.__KELVARIND_IPC__.invoke;
      w.__KELVARIND_IPC__.invoke = async (name, args) => {
        const answer = await invoke0(name, args);
        if (name === "post_file_to_url") w.__times.answered = performance.now();
        if (name === "restart_app") w.__times.restart = performance.now();
        return answer;
      };
    });
    await page.getByRole("button", { name: "Restore Database" }).click();
    await expect(status(page)).toHaveText("Backup database siap dipulihkan. Aplikasi akan dimulai ulang.");
    await expect(page.getByRole("button", { name: "Restore Database" })).toBeEnabled();
    expect((await pendingRestore()).equals(archive)).toBe(true);
    await expect.poll(() => bridge.callsOf("restart_app").length, { timeout: 30_000 }).toBe(1);
    const times = await page.evaluate(() => (window as unknown as { __times: Record<string, number> }).__times);
    expect(times.restart - times.answered).toBeGreaterThanOrEqual(1200);
    expect(bridge.callsOf("restart_app")).toHaveLength(1);
    await rm(folder, { recursive: true, force: true });
    await rm(pendingPath(), { force: true });
  });

  test("Batal in the shell's dialog is a cancel: the backup says so, the restore is taken back", async ({ app, bridge, page }) => {
    await openSystem(page, app);
    // The save dialog itself cancelled: nothing to tell.
    bridge.fail("save_url_to_file", "Penyimpanan dibatalkan");
    await page.getByRole("button", { name: "Backup Database" }).click();
    await expect.poll(() => bridge.callsOf("save_url_to_file").length).toBe(1);
    await expect(page.getByRole("button", { name: "Backup Database" })).toBeEnabled();
    await expect(alert(page)).toHaveCount(0);
    await expect(status(page)).toHaveCount(0);
    // "Batal" of the transfer: the user's own cancel, not a lost connection.
    bridge.answer("save_url_to_file", { status: 0, cancelled: true });
    await page.getByRole("button", { name: "Backup Database" }).click();
    await expect(status(page)).toHaveText("Backup dibatalkan");
    await expect(alert(page)).toHaveCount(0);

    // "Batal" pressed once the whole archive went, while the server answered: the server held
    // it, and the page takes it back before anything restarts.
    const folder = await mkdtemp(path.join(tmpdir(), "kv-e2e-zip-"));
    const file = path.join(folder, "db.zip");
    await writeFile(file, await archiveOf());
    bridge.answer("pick_zip_file", file).handle("post_file_to_url", async (args) => {
      const body = await readFile(args.path as string);
      const reply = await fetch(args.url as string, { method: "POST", headers: args.headers as Record<string, string>, body: new Uint8Array(body) });
      expect(reply.status).toBe(200);
      expect(await hasPending()).toBe(true);
      return { value: { status: 0, cancelled: true } };
    });
    await page.getByRole("button", { name: "Restore Database" }).click();
    await expect(status(page)).toHaveText(RESTORE_CANCELLED);
    expect(await hasPending()).toBe(false);
    await pastRestartMoment(page);
    expect(bridge.callsOf("restart_app")).toHaveLength(0);

    // A withdrawal that does not reach the server says what that means and offers it again.
    let refuse = true;
    await page.route(`${env.server.url}/database/restore`, (route: Route) =>
      refuse && route.request().method() === "DELETE" ? route.abort("connectionrefused") : route.fallback(),
    );
    await page.getByRole("button", { name: "Restore Database" }).click();
    await expect(alert(page)).toContainText("Pembatalan restore belum sampai ke server: Tidak dapat terhubung ke server.");
    await expect(alert(page)).toContainText("data toko diganti saat program Kelvarind di PC server dimulai ulang");
    expect(await hasPending()).toBe(true);
    refuse = false;
    await page.getByRole("button", { name: "Batalkan restore" }).click();
    await expect(status(page)).toHaveText(RESTORE_CANCELLED);
    await expect(page.getByRole("button", { name: "Batalkan restore" })).toHaveCount(0);
    expect(await hasPending()).toBe(false);
    expect(bridge.callsOf("restart_app")).toHaveLength(0);
    await rm(folder, { recursive: true, force: true });
  });

  test("the shell's refusals are the server's words", async ({ app, bridge, page }) => {
    await openSystem(page, app);
    bridge.answer("save_url_to_file", { status: 500, body: "Gagal menyiapkan database untuk backup" });
    await page.getByRole("button", { name: "Backup Database" }).click();
    await expect(alert(page)).toHaveText("Gagal menyiapkan database untuk backup");
    bridge.answer("pick_zip_file", "/home/toko/lain.zip").fail("post_file_to_url", "Gagal membaca file: No such file or directory (os error 2)");
    await page.getByRole("button", { name: "Restore Database" }).click();
    await expect(alert(page)).toHaveText("Gagal membaca file: No such file or directory (os error 2)");
    bridge.handle("post_file_to_url", () => ({ value: { status: 409, body: "Restore lain sedang dikirim ke server. Tunggu sampai selesai, lalu coba lagi." } }));
    await page.getByRole("button", { name: "Restore Database" }).click();
    await expect(alert(page)).toHaveText("Restore lain sedang dikirim ke server. Tunggu sampai selesai, lalu coba lagi.");
    expect(bridge.callsOf("restart_app")).toHaveLength(0);
  });

  test("a client PC's window is told to restart the server PC's program, not restarted", async ({ app, bridge, page }) => {
    const folder = await mkdtemp(path.join(tmpdir(), "kv-e2e-zip-"));
    shellTransfers(bridge, folder);
    const file = path.join(folder, "db.zip");
    await writeFile(file, await archiveOf());
    bridge.answer("get_client_config", { deploy_mode: "client", server_url: env.server.url }).answer("pick_zip_file", file);
    const questions: string[] = [];
    page.on("dialog", (d) => questions.push(d.message()));
    await openSystem(page, app);
    await page.getByRole("button", { name: "Restore Database" }).click();
    await expect(status(page)).toHaveText(
      "Backup database siap dipulihkan. Data toko baru diganti saat program Kelvarind di PC server dimulai ulang: tutup program itu, lalu buka lagi. Sampai saat itu restore ini masih bisa dibatalkan.",
    );
    expect(questions[0]).toContain("Data dipulihkan saat program Kelvarind di PC server dimulai ulang.");
    expect(questions[0]).not.toContain("Aplikasi akan dimulai ulang");
    await pastRestartMoment(page);
    expect(bridge.callsOf("restart_app")).toHaveLength(0);
    await page.getByRole("button", { name: "Batalkan restore" }).click();
    await expect(status(page)).toHaveText(RESTORE_CANCELLED);
    expect(await hasPending()).toBe(false);
    await rm(folder, { recursive: true, force: true });
  });
});

test.describe("in a plain browser", () => {
  test.use({ desktop: false });

  test("the backup is the browser's own download; a restore says what to do and can be taken back", async ({ app, page }) => {
    await openSystem(page, app);
    const download = page.waitForEvent("download");
    await page.getByRole("button", { name: "Backup Database" }).click();
    const archive = await download;
    expect(archive.suggestedFilename()).toMatch(/^kelvarind-db-\d{4}-\d{2}-\d{2}\.zip$/);
    expect(archive.url()).toMatch(new RegExp(`^${env.server.url}/database/backup/download\\?ticket=[0-9a-f]{64}$`));
    const saved = await archive.path();
    const bytes = await readFile(saved);
    expect(zipEntries(bytes)).toEqual(expect.arrayContaining(["manifest.json", "kelvarind.db"]));
    const name = archive.suggestedFilename().replace(/\./g, "\\.");
    await expect(status(page)).toHaveText(new RegExp(`^Backup ${name} \\(\\d+(\\.\\d)? [KM]?B\\) sedang diunduh browser; lihat daftar unduhan browser\\.$`));
    // The address was good once.
    expect((await fetch(archive.url())).status).toBe(404);

    // Picked first (a browser opens its chooser only straight from the click), then confirmed.
    const chooser = page.waitForEvent("filechooser");
    await page.getByRole("button", { name: "Restore Database" }).click();
    await (await chooser).setFiles(saved);
    await expect(status(page)).toHaveText(
      "Backup database siap dipulihkan. Data toko baru diganti saat program Kelvarind di PC server dimulai ulang: tutup program itu, lalu buka lagi. Sampai saat itu restore ini masih bisa dibatalkan.",
    );
    expect((await pendingRestore()).equals(bytes)).toBe(true);

    // A file that is no archive is the server's refusal; the pending one stays.
    const other = page.waitForEvent("filechooser");
    await page.getByRole("button", { name: "Restore Database" }).click();
    await (await other).setFiles({ name: "bukan.zip", mimeType: "application/zip", buffer: Buffer.from("bukan arsip") });
    await expect(alert(page)).toHaveText("File ZIP tidak valid");
    expect((await pendingRestore()).equals(bytes)).toBe(true);

    // A second one replaces it, and says so.
    const again = page.waitForEvent("filechooser");
    await page.getByRole("button", { name: "Restore Database" }).click();
    await (await again).setFiles(saved);
    await expect(status(page)).toHaveText(/^Backup database siap dipulihkan dan menggantikan restore tertunda sebelumnya\. Data toko baru diganti/);
    await page.getByRole("button", { name: "Batalkan restore" }).click();
    await expect(status(page)).toHaveText(RESTORE_CANCELLED);
    expect(await hasPending()).toBe(false);
  });

  test("Batal stops a backup and a restore at any stage, and nothing stays pending", async ({ app, page }) => {
    await openSystem(page, app);
    // The archive still being made: the page's cancel ends the request (the server then stops).
    const asked: Route[] = [];
    await page.route(`${env.server.url}/database/backup/ticket`, (route) => void asked.push(route));
    let downloads = 0;
    page.on("download", () => downloads++);
    await page.getByRole("button", { name: "Backup Database" }).click();
    await expect.poll(() => asked.length).toBe(1);
    await page.getByRole("button", { name: "Batal" }).click();
    await expect(status(page)).toHaveText("Backup dibatalkan");
    await expect(alert(page)).toHaveCount(0);
    await expect(page.getByRole("button", { name: "Backup Database" })).toBeEnabled();
    expect(downloads).toBe(0);

    // The archive sent whole and kept by the server, its answer not yet read: taken back.
    const folder = await mkdtemp(path.join(tmpdir(), "kv-e2e-zip-"));
    const file = path.join(folder, "db.zip");
    const archive = await archiveOf();
    await writeFile(file, archive);
    const stored: Promise<number>[] = [];
    await page.route(`${env.server.url}/database/restore`, (route) => {
      if (route.request().method() !== "POST") return route.fallback();
      // The server gets the page's request whole; the page never gets the answer.
      const headers = route.request().headers();
      const sent = fetch(route.request().url(), {
        method: "POST",
        headers: { Authorization: headers.authorization, "Content-Type": headers["content-type"] },
        body: new Uint8Array(archive),
      });
      stored.push(sent.then((reply) => reply.status));
    });
    const chooser = page.waitForEvent("filechooser");
    await page.getByRole("button", { name: "Restore Database" }).click();
    await (await chooser).setFiles(file);
    await expect.poll(() => stored.length).toBe(1);
    expect(await stored[0]).toBe(200);
    expect(await hasPending()).toBe(true);
    await page.getByRole("button", { name: "Batal" }).click();
    await expect(status(page)).toHaveText(RESTORE_CANCELLED);
    expect(await hasPending()).toBe(false);
    await rm(folder, { recursive: true, force: true });
  });
});
