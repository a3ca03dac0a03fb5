import { readdir, readFile } from "node:fs/promises";
import path from "node:path";
import { kelvarind } from "./support/harness";
import { recordLoads } from "./support/loads";
import { WEB_DIST } from "./support/paths";

const { test, env, expect } = kelvarind();

const BUDGET_BYTES = 200 * 1024;

test("what /login loads stays within 200 KB gzip", async ({ app, page }) => {
  await app.seedStorage({ kelvarind_setup_complete: "1" });
  const loads = recordLoads(page, env.web.url);
  await page.goto(app.url("/login"));
  await expect(page.getByText("Masuk ke akun Anda")).toBeVisible();
  await page.waitForLoadState("networkidle");

  const files = await loads();
  const total = files.reduce((sum, f) => sum + f.gzipBytes, 0);
  const scripts = files.filter((f) => f.kind === "script");
  const line = files.map((f) => `${f.path} ${(f.gzipBytes / 1024).toFixed(1)} KB`).join(", ");
  console.log(`/login loads ${(total / 1024).toFixed(1)} KB gzip of ${BUDGET_BYTES / 1024} KB (${line})`);
  expect(scripts.length).toBeGreaterThan(0);
  expect(total).toBeLessThanOrEqual(BUDGET_BYTES);
});

// Text that only each library's own code holds (the workbook reader names xl/workbook.xml too).
const LIBRARY_MARKERS: Record<string, string> = {
  exceljs: "xl/sharedStrings.xml",
  jspdf: "%PDF-",
  "html2canvas-pro": "Unable to find element in cloned iframe",
};

test("the spreadsheet, PDF and page-image libraries load only when an export needs them", async ({ app, bridge, page }) => {
  const assets = path.join(WEB_DIST, "assets");
  const scripts = (await readdir(assets)).filter((f) => f.endsWith(".js"));
  const contents = await Promise.all(scripts.map(async (f) => [f, await readFile(path.join(assets, f), "utf8")] as const));
  const holders = Object.fromEntries(
    Object.entries(LIBRARY_MARKERS).map(([lib, marker]) => [lib, contents.filter(([, text]) => text.includes(marker)).map(([f]) => "/assets/" + f)]),
  );
  for (const files of Object.values(holders)) expect(files).toHaveLength(1);

  bridge.answer("save_backup_file", "/tmp/data.xlsx");
  const loads = recordLoads(page, env.web.url);
  await app.open("/laporan/penjualan", { as: await env.api.owner() });
  await expect(page.getByRole("button", { name: "Export CSV" })).toBeVisible();
  await page.getByRole("link", { name: "Pengaturan" }).click();
  await page.getByRole("tab", { name: "Sistem" }).click();
  await page.waitForLoadState("networkidle");
  const opened = (await loads()).map((f) => f.path);
  expect(opened.filter((p) => Object.values(holders).flat().includes(p))).toEqual([]);

  await page.getByRole("button", { name: "Ekspor Data Master" }).click();
  await expect(page.getByText("Data diekspor: /tmp/data.xlsx")).toBeVisible();
  expect((await loads()).map((f) => f.path)).toContain(holders.exceljs[0]);
});

test("a full load of a deep route gives the application", async ({ app, page }) => {
  await app.open("/laporan/penjualan/extra");
  await app.expectAt("/login");
  await expect(page.getByText("Masuk ke akun Anda")).toBeVisible();
});
