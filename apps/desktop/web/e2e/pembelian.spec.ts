import type { Page } from "@playwright/test";
import { DocumentShop, type Party, type ShopProduct } from "./support/documentShop";
import { kelvarind } from "./support/harness";

// The purchase entry form with a scanner, cash and credit saves, the history and its receipts.
let shop: DocumentShop;
let supplier: Party;
let mie: ShopProduct;
const PCS = { code: "" };
const { test, env, expect } = kelvarind(async ({ api }) => {
  await api.completeSetup("Toko Uji");
  shop = new DocumentShop(api);
  supplier = await shop.supplier();
  PCS.code = shop.code();
  mie = await shop.product(shop.name("Mie"), [
    { unit_name: "pcs", conversion_factor: 1, barcode: PCS.code },
    { unit_name: "dus", conversion_factor: 40, barcode: shop.code(), price_buy: 36000 },
  ]);
});

const scanField = (page: Page) => page.getByLabel("Scan / Cari Barcode");

async function scan(page: Page, text: string) {
  await scanField(page).fill(text);
  await scanField(page).press("Enter");
}

const notice = (page: Page, text: string) => page.getByRole("status").filter({ hasText: text }).first();

test("a save without supplier is refused; the pcs barcode adds the dus, twice counts 2", async ({ app, page }) => {
  await app.open("/pembelian", { as: await env.api.owner() });
  await expect(scanField(page)).toBeFocused();
  await page.getByRole("button", { name: "Simpan", exact: true }).click();
  await expect(page.getByRole("alert")).toHaveText("Supplier wajib diisi");
  await expect(page.getByLabel("Supplier *")).toHaveAttribute("aria-invalid", "true");

  await scan(page, PCS.code);
  await expect(notice(page, `${mie.name} ditambahkan (dus)`)).toBeVisible();
  await expect(scanField(page)).toHaveValue("");
  await expect(scanField(page)).toBeFocused();
  // As a scanner leaves it: blanks and a carriage return around the code.
  await scan(page, ` ${PCS.code}\r`);
  const line = page.getByTestId("purchase-line");
  await expect(line).toHaveCount(1);
  await expect(page.getByLabel(`Qty ${mie.name}`)).toHaveValue("2");
  await expect(page.getByLabel(`Satuan ${mie.name}`)).toHaveValue(mie.units[1].id);
  await expect(page.getByTestId("purchase-total")).toHaveText("Rp\u00a072.000");
});

test("a product the form has not loaded is found by the server, by barcode then by name", async ({ app, page }) => {
  await app.open("/pembelian", { as: await env.api.owner() });
  await expect(page.getByLabel("Supplier *")).toContainText(supplier.name);
  const code = shop.code();
  const late = await shop.product(shop.name("Kecap"), [{ unit_name: "btl", conversion_factor: 1, barcode: code }], 9000, 7000);
  await scan(page, code);
  await expect(notice(page, `${late.name} ditambahkan (btl)`)).toBeVisible();
  const byName = await shop.product(shop.name("Saus Tiram"), [{ unit_name: "btl", conversion_factor: 1 }], 9000, 6500);
  await scan(page, byName.name);
  await expect(notice(page, `${byName.name} ditambahkan`)).toBeVisible();
  await scan(page, "tidak-ada-barang-ini");
  await expect(notice(page, "Barcode tidak ditemukan: tidak-ada-barang-ini")).toBeVisible();
  await expect(page.getByTestId("purchase-line")).toHaveCount(2);
});

test("a cash purchase is saved, listed as paid, raises stock and prints its note", async ({ app, page, bridge }) => {
  const before = (await shop.productById(mie.id))!.stock_base;
  await app.open("/pembelian", { as: await env.api.owner() });
  await page.getByLabel("Supplier *").selectOption({ label: supplier.name });
  await scan(page, PCS.code);
  await page.getByLabel(`Satuan ${mie.name}`).selectOption("pcs");
  await expect(page.getByLabel(`Harga ${mie.name}`)).toHaveValue("3000");
  await page.getByLabel(`Qty ${mie.name}`).fill("5");
  await page.getByRole("button", { name: "Simpan", exact: true }).click();
  await expect(notice(page, "Pembelian berhasil disimpan")).toBeVisible();
  await expect(page.getByTestId("purchase-line")).toHaveCount(0);
  await expect(page.getByLabel("Supplier *")).toHaveValue("");

  const history = page.getByRole("row").filter({ hasText: supplier.name }).first();
  await expect(history).toContainText("Lunas");
  await expect(history).toContainText("Rp\u00a015.000");
  expect((await shop.productById(mie.id))!.stock_base).toBe(before + 5);
  await expect.poll(() => bridge.callsOf("print_receipt").length).toBe(1);
  const note = String(bridge.callsOf("print_receipt")[0].content).split("\n");
  expect(note.map((l) => l.trim())).toContain("NOTA PEMBELIAN");
  expect(note.some((l) => l.includes(supplier.name))).toBe(true);
  expect(note.some((l) => l.startsWith(`5 pcs ${mie.name}`))).toBe(true);
});

test("credit: a down payment above the total is refused before sending; a smaller one opens a payable", async ({ app, page }) => {
  const other = await shop.supplier();
  await app.open("/pembelian", { as: await env.api.owner() });
  await page.getByLabel("Supplier *").selectOption({ label: other.name });
  await scan(page, PCS.code);
  await page.getByRole("button", { name: "Kredit" }).click();
  const down = page.getByLabel("Uang muka");
  await down.fill("36001");
  const posts: string[] = [];
  page.on("request", (r) => {
    if (r.method() === "POST" && r.url().endsWith("/purchases")) posts.push(r.url());
  });
  await page.getByRole("button", { name: "Simpan", exact: true }).click();
  await expect(page.getByRole("alert")).toHaveText("Uang muka melebihi total");
  expect(posts).toEqual([]);

  await down.fill("10000");
  await expect(page.getByText("Sisa hutang")).toContainText("Rp\u00a026.000");
  await page.getByRole("button", { name: "Simpan", exact: true }).click();
  await expect(notice(page, "Pembelian berhasil disimpan")).toBeVisible();
  await expect(page.getByRole("button", { name: "Kredit" })).toHaveAttribute("aria-pressed", "true");
  await expect(page.getByRole("row").filter({ hasText: other.name })).toContainText("Sebagian");

  await page.getByRole("link", { name: "Hutang" }).click();
  const payable = page.getByRole("row").filter({ hasText: other.name });
  await expect(payable).toContainText("Sebagian");
  await expect(payable).toContainText("Rp\u00a026.000");
});

test("a manager who may read purchases but not enter them: the history tab, selected, and the returns", async ({ app, page }) => {
  const manager = await env.api.login(await env.api.createUser("manager"));
  await app.open("/pembelian", { as: manager });
  const tabs = page.getByRole("tab");
  await expect(tabs).toHaveText(["Riwayat Pembelian", "Retur Pembelian"]);
  await expect(page.getByRole("tab", { name: "Riwayat Pembelian" })).toHaveAttribute("aria-selected", "true");
  await expect(page.getByRole("heading", { name: "Riwayat Pembelian" })).toBeVisible();
  await expect(page.getByRole("table")).toBeVisible();
  await expect(scanField(page)).toHaveCount(0);
  await page.getByRole("tab", { name: "Retur Pembelian" }).click();
  await expect(page.getByRole("tab", { name: "Retur Pembelian" })).toHaveAttribute("aria-selected", "true");
});
