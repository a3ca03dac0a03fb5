// What a browser holds while it takes the database backup: the page's JavaScript heap (CDP) and
// the resident memory of all of Chromium's processes (/proc), sampled from the click on
// "Backup Database" until the download is on the disk.
import { randomBytes } from "node:crypto";
import { mkdir, readFile, readdir, rm, stat, writeFile } from "node:fs/promises";
import path from "node:path";
import type { Browser, Page } from "@playwright/test";

const MIB = 1024 * 1024;

/** `mib` pictures of 1 MiB that do not compress (JPEG by their first bytes) in the shop's folder. */
async function addPictures(dataDir: string, mib: number): Promise<void> {
  const images = path.join(dataDir, "images");
  await mkdir(images, { recursive: true });
  for (let i = 0; i < mib; i++) {
    const bytes = randomBytes(MIB);
    bytes.set([0xff, 0xd8, 0xff], 0);
    await writeFile(path.join(images, `besar-${i}.jpg`), bytes);
  }
}

async function removePictures(dataDir: string): Promise<void> {
  const images = path.join(dataDir, "images");
  for (const name of await readdir(images)) {
    if (name.startsWith("besar-")) await rm(path.join(images, name), { force: true });
  }
}

async function residentKib(pid: number): Promise<number> {
  const text = await readFile(`/proc/${pid}/status`, "utf8").catch(() => "");
  const match = /^VmRSS:\s+(\d+) kB/m.exec(text);
  return match ? Number(match[1]) : 0;
}

async function parentOf(pid: number): Promise<number> {
  const text = await readFile(`/proc/${pid}/stat`, "utf8").catch(() => "");
  // pid (comm) state ppid ...: comm may hold spaces, so read after its closing bracket.
  const fields = text.slice(text.lastIndexOf(")") + 2).split(" ");
  return Number(fields[1] ?? 0);
}

async function commandOf(pid: number): Promise<string> {
  return (await readFile(`/proc/${pid}/cmdline`, "utf8").catch(() => "")).replace(/\0/g, " ");
}

/**
 * Every process of the browser that runs `page`: from one of its processes (CDP tells their
 * ids) up to the first Chromium process, then all below it.
 */
async function chromiumProcesses(browser: Browser): Promise<number[]> {
  const session = await browser.newBrowserCDPSession();
  const info = (await session.send("SystemInfo.getProcessInfo")) as { processInfo: { id: number }[] };
  await session.detach();
  let root = info.processInfo[0].id;
  for (;;) {
    const parent = await parentOf(root);
    if (parent <= 1 || !(await commandOf(parent)).includes("chromium")) break;
    root = parent;
  }
  const children = new Map<number, number[]>();
  for (const entry of await readdir("/proc")) {
    const pid = Number(entry);
    if (!Number.isInteger(pid)) continue;
    const parent = await parentOf(pid);
    children.set(parent, [...(children.get(parent) ?? []), pid]);
  }
  const all: number[] = [];
  for (const queue = [root]; queue.length; ) {
    const pid = queue.shift()!;
    all.push(pid);
    queue.push(...(children.get(pid) ?? []));
  }
  return all;
}

export interface DownloadMemory {
  /** Bytes of the archive the browser saved. */
  size: number;
  /** The page's JavaScript heap at its highest, less before the click (MiB). */
  heapMib: number;
  /** Chromium's resident memory at its highest, less before the click (MiB). */
  residentMib: number;
}

/** Clicks "Backup Database" on the open system tab and samples until the download is whole. */
async function backupDownloadMemory(browser: Browser, page: Page): Promise<DownloadMemory> {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("HeapProfiler.collectGarbage");
  const heap = async () => ((await cdp.send("Runtime.getHeapUsage")) as { usedSize: number }).usedSize / MIB;
  const pids = await chromiumProcesses(browser);
  const resident = async () => (await Promise.all(pids.map(residentKib))).reduce((a, b) => a + b, 0) / 1024;
  const heapBefore = await heap();
  const residentBefore = await resident();
  let heapPeak = heapBefore;
  let residentPeak = residentBefore;
  let done = false;
  const sampling = (async () => {
    while (!done) {
      heapPeak = Math.max(heapPeak, await heap());
      residentPeak = Math.max(residentPeak, await resident());
      await new Promise((r) => setTimeout(r, 50));
    }
  })();
  const started = page.waitForEvent("download", { timeout: 300_000 });
  await page.getByRole("button", { name: "Backup Database" }).click();
  const download = await started;
  const saved = await download.path();
  done = true;
  await sampling;
  const size = (await stat(saved)).size;
  await download.delete();
  await cdp.detach();
  return { size, heapMib: heapPeak - heapBefore, residentMib: residentPeak - residentBefore };
}

/** The backup of a shop holding `mib` more MiB of pictures, measured as above and logged. */
export async function backupMemoryWith(browser: Browser, page: Page, dataDir: string, mib: number): Promise<DownloadMemory> {
  await addPictures(dataDir, mib);
  const memory = await backupDownloadMemory(browser, page);
  await removePictures(dataDir);
  console.log(
    `backup of ${(memory.size / MIB).toFixed(0)} MiB: page heap +${memory.heapMib.toFixed(1)} MiB, Chromium +${memory.residentMib.toFixed(1)} MiB`,
  );
  return memory;
}
