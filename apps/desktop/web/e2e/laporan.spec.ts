import { Buffer } from "node:buffer";
import type { Page } from "@playwright/test";
import { Catalogue } from "./support/catalogue";
import { kelvarind } from "./support/harness";
import type { Credentials } from "./support/seed";

// The reports screen against the real server: the catalogue and the tax report, typed against
// applied filters, the pager, failures in place of the table, and the three exports.
const HOSTILE = '<img src=x onerror="window.__x=1">';
let manager: Credentials;
const { test, env, expect } = kelvarind(async ({ api }) => {
  await api.completeSetup("Toko Laporan");
  manager = await api.createUser("manager");
  const shop = new Catalogue(api, () => api.owner());
  const product = await shop.goods(shop.name("Teh"), { stock_base: 100 });
  const { id: customerId } = await shop.call<{ id: string }>("POST", "/customers", { name: HOSTILE });
  await shop.sell(product.id, 1, customerId);
  for (let i = 0; i < 25; i++) await shop.sell(product.id, 1);
});

const owner = () => env.api.owner();
const setTax = async (on: boolean) => env.api.as(await owner(), "PUT", "/settings", { tax_enabled: on, tax_rate: 11 });
const pad = (n: number) => String(n).padStart(2, "0");
const ymd = (d: Date) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
const now = new Date();
const monthStart = ymd(new Date(now.getFullYear(), now.getMonth(), 1));
const today = ymd(now);
const CSV_NAME = `laporan-penjualan-${monthStart}_${today}.csv`;

const pager = (page: Page) => page.getByTestId("report-pager");
const message = (page: Page) => page.getByRole("status");
const reportRequests = (page: Page, path: string) => {
  const seen: string[] = [];
  page.on("request", (r) => {
    const url = new URL(r.url());
    if (url.pathname === path) seen.push(url.search);
  });
  return seen;
};
const salesRequests = (page: Page) => reportRequests(page, "/reports/sales");

test("the tax report is listed third only with tax on; its address otherwise lands on /laporan", async ({ app, page }) => {
  await setTax(false);
  await app.open("/laporan", { as: await owner() });
  const sales = page.getByRole("region", { name: "Penjualan" }).getByRole("link");
  await expect(sales).toHaveText([/^Laporan Penjualan/, /^Penjualan per Metode Bayar/, /^Retur Penjualan/]);
  await expect(page.getByTestId("dashboard-Transaksi Hari Ini")).toHaveText("26");
  await page.goto(app.url("/laporan/pajak"));
  await app.expectAt("/laporan");
  await expect(page.getByText("Laporan Pajak")).toHaveCount(0);

  await setTax(true);
  await page.goto(app.url("/laporan/pajak"));
  await expect(page.getByRole("heading", { name: "Laporan Pajak" })).toBeVisible();
  await page.goto(app.url("/laporan"));
  await expect(sales.nth(2)).toHaveText(/^Laporan Pajak/);
  await setTax(false);
});

test("a preset types the dates; the view asks again only after Terapkan", async ({ app, page }) => {
  const seen = salesRequests(page);
  await app.open("/laporan/penjualan", { as: await owner() });
  await expect(pager(page)).toHaveText("Halaman 1 / 2 · baris 1–25 dari 26");
  expect(seen).toEqual([`?date_from=${monthStart}&date_to=${today}&page=1&limit=25`]);

  await page.getByRole("button", { name: "Bulan lalu" }).click();
  const lastDay = new Date(now.getFullYear(), now.getMonth(), 0);
  const from = ymd(new Date(lastDay.getFullYear(), lastDay.getMonth(), 1));
  await expect(page.getByLabel("Dari")).toHaveValue(`01/${pad(lastDay.getMonth() + 1)}/${lastDay.getFullYear()}`);
  await page.waitForTimeout(300);
  expect(seen).toHaveLength(1);
  await expect(pager(page)).toHaveText("Halaman 1 / 2 · baris 1–25 dari 26");

  await page.getByRole("button", { name: "Terapkan" }).click();
  await expect(page.getByText("Tidak ada data.")).toBeVisible();
  expect(seen[1]).toBe(`?date_from=${from}&date_to=${ymd(lastDay)}&page=1&limit=25`);
  await expect(pager(page)).toBeHidden();
});

test("26 sales page as 25 and 1", async ({ app, page }) => {
  const byMethod = reportRequests(page, "/reports/sales-by-payment-method");
  await app.open("/laporan/penjualan", { as: await owner() });
  await expect(pager(page)).toHaveText("Halaman 1 / 2 · baris 1–25 dari 26");
  await expect(page.getByRole("button", { name: "Sebelumnya" })).toBeDisabled();
  await page.getByRole("button", { name: "Berikutnya" }).click();
  await expect(pager(page)).toHaveText("Halaman 2 / 2 · baris 26–26 dari 26");
  await expect(page.getByRole("button", { name: "Berikutnya" })).toBeDisabled();
  await expect(page.locator("tbody tr")).toHaveCount(1);
  // Another report starts on its first page.
  await page.getByRole("button", { name: "Penjualan per Metode Bayar" }).click();
  await expect(pager(page)).toHaveText("Halaman 1 / 2 · baris 1–25 dari 26");
  expect(byMethod).toEqual([`?date_from=${monthStart}&date_to=${today}&page=1&limit=25`]);
});

test("reports.read taken away: an open screen shows the refusal, not zeros; the next start closes it", async ({ app, page }) => {
  const session = await owner();
  const matrix = await env.api.as<Record<string, string[]>>(session, "GET", "/role-permissions");
  await app.open("/laporan", { as: await env.api.login(manager) });
  await expect(page.getByRole("link", { name: /^Laporan Penjualan/ })).toBeVisible();
  // The owner unticks it at another PC: this client holds the matrix it loaded at login.
  await env.api.as(session, "PUT", "/role-permissions", { permissions: { ...matrix, manager: matrix.manager.filter((p) => p !== "reports.read") } });
  try {
    await page.getByRole("link", { name: /^Laporan Penjualan/ }).click();
    await expect(page.getByRole("alert")).toHaveText("Akses ditolak");
    await page.getByRole("button", { name: "Laporan Laba/Rugi" }).click();
    await expect(page.getByRole("alert")).toHaveText("Akses ditolak");
    // Started again, the client reads the matrix: no Laporan, and its home is the first screen left.
    await page.reload();
    await app.expectAt("/penjualan");
    await expect(page.getByRole("navigation").getByRole("link", { name: "Laporan" })).toHaveCount(0);
  } finally {
    await env.api.as(session, "PUT", "/role-permissions", { permissions: matrix });
  }
});

/** The sales CSV of this shop's 26 sales: header, rows and the final line break. */
function expectSalesCsv(text: string) {
  expect(text.startsWith("\uFEFFInvoice;Pelanggan;Total;Metode;Status;Tanggal\r\n")).toBe(true);
  expect(text.split("\r\n")).toHaveLength(28);
}

test.describe("outside the desktop program", () => {
  test.use({ desktop: false });

  test("Export CSV downloads the typed period's file", async ({ app, page }) => {
    await app.open("/laporan/penjualan", { as: await owner() });
    const download = page.waitForEvent("download");
    await page.getByRole("button", { name: "Export CSV" }).click();
    const file = await download;
    expect(file.suggestedFilename()).toBe(CSV_NAME);
    const downloaded = Buffer.from(await (await file.createReadStream()).toArray().then((parts) => Buffer.concat(parts)));
    await expect(message(page)).toHaveText(`CSV ${CSV_NAME} berhasil diunduh`);
    expectSalesCsv(downloaded.toString("utf8"));
  });
});

test("on the desktop the same bytes go to save_report_file; a cancelled save says nothing", async ({ app, bridge, page }) => {
  bridge.answer("save_report_file", "/home/toko/laporan.csv");
  await app.open("/laporan/penjualan", { as: await owner() });
  await page.getByRole("button", { name: "Export CSV" }).click();
  await expect(message(page)).toHaveText("CSV disimpan: /home/toko/laporan.csv");
  const [call] = bridge.callsOf("save_report_file");
  expect(call.filename).toBe(CSV_NAME);
  expectSalesCsv(call.content as string);

  bridge.fail("save_report_file", "Penyimpanan dibatalkan");
  await page.getByRole("button", { name: "Export CSV" }).click();
  await expect.poll(() => bridge.callsOf("save_report_file").length).toBe(2);
  await expect(page.getByRole("button", { name: "Export CSV" })).toBeEnabled();
  await expect(message(page)).toHaveCount(0);

  bridge.fail("save_report_file", "Permission denied");
  await page.getByRole("button", { name: "Export CSV" }).click();
  await expect(message(page)).toHaveText("Permission denied");
});

test("Simpan PDF saves PDF bytes", async ({ app, bridge, page }) => {
  bridge.answer("save_report_pdf", "/home/toko/laporan.pdf");
  await app.open("/laporan/mutasi-stok", { as: await owner() });
  await page.getByRole("button", { name: "Simpan PDF" }).click();
  await expect(message(page)).toHaveText("PDF disimpan: /home/toko/laporan.pdf", { timeout: 60_000 });
  const [call] = bridge.callsOf("save_report_pdf");
  expect(call.filename).toBe(`laporan-mutasi-stok-${monthStart}_${today}.pdf`);
  expect(Buffer.from(call.base64Data as string, "base64").subarray(0, 4).toString("latin1")).toBe("%PDF");
});

test("a customer named as markup stays text in the CSV, the PDF and the print", async ({ app, bridge, page }) => {
  bridge.answer("save_report_file", "/tmp/a.csv").answer("save_report_pdf", "/tmp/a.pdf");
  await app.open("/laporan/penjualan", { as: await owner() });
  await page.getByPlaceholder("Invoice, nama...").fill("onerror");
  await page.getByRole("button", { name: "Terapkan" }).click();
  await expect(page.locator("tbody")).toContainText(HOSTILE);

  await page.getByRole("button", { name: "Export CSV" }).click();
  await expect(message(page)).toHaveText("CSV disimpan: /tmp/a.csv");
  expect((bridge.callsOf("save_report_file")[0].content as string).split("\r\n")[1]).toMatch(/^JL-\d+;"<img src=x onerror=""window.__x=1"">";/);

  await page.getByRole("button", { name: "Simpan PDF" }).click();
  await expect(message(page)).toHaveText("PDF disimpan: /tmp/a.pdf", { timeout: 60_000 });

  const printed = page.waitForEvent("frameattached");
  await page.getByRole("button", { name: "Cetak PDF" }).click();
  const frame = await printed;
  await expect(message(page)).toContainText("Dialog cetak dibuka — pilih kertas F4 (210×330 mm)");
  const body = await frame.evaluate(() => ({ text: document.body.textContent ?? "", images: document.images.length }));
  expect(body.text).toContain(HOSTILE);
  expect(body.images).toBe(0);
  expect(await page.evaluate(() => (window as unknown as { __x?: number }).__x)).toBeUndefined();
});
