import { readFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "@playwright/test";
import { Catalogue } from "./support/catalogue";
import { kelvarind } from "./support/harness";

// The product screen against the real server: the form's save path, its refusals, pictures,
// deactivation, and edits that must not undo stock moved meanwhile.
const { test, env, expect } = kelvarind(async ({ api }) => {
  await api.completeSetup("Toko Uji");
});
const catalogue = () => new Catalogue(env.api, () => env.api.owner());
const BRAND_PNG = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../public/kelvarind-brand.png");

const dialog = (page: Page) => page.getByRole("dialog");
const field = (page: Page, label: string) => dialog(page).getByLabel(label, { exact: true });
const save = (page: Page) => dialog(page).getByRole("button", { name: "Simpan", exact: true }).click();
const notice = (page: Page) => page.getByRole("status");
const rowOf = (page: Page, name: string) => page.getByTestId("product-row").filter({ hasText: name });

async function openNew(page: Page, name: string) {
  await page.getByRole("button", { name: "Tambah Produk" }).click();
  await expect(dialog(page)).toBeVisible();
  if (name) await field(page, "Nama").fill(name);
}

async function search(page: Page, text: string) {
  await page.getByPlaceholder("Cari nama atau SKU...").fill(text);
}

test("a product with pcs and dus is saved and listed with its unit prices", async ({ app, page }) => {
  const name = catalogue().name("Teh Kotak");
  await app.open("/produk", { as: await env.api.owner() });
  await openNew(page, name);
  await dialog(page).getByRole("button", { name: "+ Satuan" }).click();
  await field(page, "Satuan 2").fill("dus");
  await field(page, "Konversi 2").fill("12");
  await field(page, "Jual 2").fill("30000");
  await save(page);
  await expect(notice(page)).toHaveText("Produk berhasil disimpan");
  await expect(dialog(page)).toBeHidden();

  await search(page, name);
  await expect(page.getByTestId("product-row")).toHaveCount(1);
  await expect(rowOf(page, name)).toContainText("dus · jual Rp\u00a030.000");
  const [stored] = await catalogue().search(name);
  expect(stored.units.map((u) => [u.unit_name, u.conversion_factor])).toEqual([
    ["pcs", 1],
    ["dus", 12],
  ]);
});

test("an empty name is refused in the form; a below-cost price asks and a refusal saves nothing", async ({ app, page }) => {
  const name = catalogue().name("Gula Rugi");
  await app.open("/produk", { as: await env.api.owner() });
  await openNew(page, "");
  await save(page);
  await expect(dialog(page).getByRole("alert")).toHaveText("Nama produk wajib diisi.");

  await field(page, "Nama").fill(name);
  await field(page, "Satuan Dasar").fill("sachetuji");
  await field(page, "Harga Beli Dasar").fill("10000");
  await field(page, "Harga Jual Dasar").fill("9000");
  await expect(field(page, "% Profit")).toHaveValue("-10%");
  const asked = new Promise<string>((resolve) =>
    page.once("dialog", (d) => {
      resolve(d.message());
      void d.dismiss();
    }),
  );
  await save(page);
  expect(await asked).toContain("PERINGATAN — Harga jual sama atau di bawah harga beli");
  await expect(dialog(page).getByRole("button", { name: "Simpan", exact: true })).toBeEnabled();
  await expect(dialog(page).getByRole("alert")).toBeHidden();
  expect(await catalogue().search(name)).toEqual([]);
  // The new unit name reached the presets before the question.
  const presets = await catalogue().call<{ name: string }[]>("GET", "/unit-presets");
  expect(presets.map((p) => p.name)).toContain("sachetuji");
});

test("with automatic codes the next BRG- code shows read-only and the server assigns it", async ({ app, page }) => {
  const c = catalogue();
  await c.call("PUT", "/settings", { sku_auto_generate: true });
  try {
    const { sku } = await c.call<{ sku: string }>("GET", "/products/next-sku");
    expect(sku).toMatch(/^BRG-\d{5}$/);
    await app.open("/produk", { as: await env.api.owner() });
    const name = c.name("Kopi Kode");
    await openNew(page, name);
    await expect(field(page, "SKU")).toHaveValue(sku);
    await expect(field(page, "SKU")).toHaveAttribute("readonly", "");
    await save(page);
    await expect(notice(page)).toHaveText("Produk berhasil disimpan");
    expect((await c.search(name))[0].sku).toBe(sku);
  } finally {
    await c.call("PUT", "/settings", { sku_auto_generate: false });
  }
});

test("a picture above 5 MB is refused and a second Simpan leaves one product; a good picture shows in the list", async ({ app, page }) => {
  // Two uploads of 5.5 MB to the sanitizer build take most of the default 30 s on a busy machine.
  test.setTimeout(180_000);
  const c = catalogue();
  const name = c.name("Sabun Foto");
  await app.open("/produk", { as: await env.api.owner() });
  await openNew(page, name);
  await dialog(page)
    .getByTestId("picture-file")
    .setInputFiles({ name: "besar.png", mimeType: "image/png", buffer: Buffer.alloc(5_500_000, 7) });
  // Chosen: the picture row offers its removal.
  await expect(dialog(page).getByRole("button", { name: "Hapus", exact: true })).toBeVisible();
  await save(page);
  await expect(dialog(page).getByRole("alert")).toHaveText("Image too large (max 5MB)");
  await save(page);
  await expect(dialog(page).getByRole("alert")).toHaveText("Image too large (max 5MB)");
  expect((await c.search(name)).length).toBe(1);

  await dialog(page)
    .getByTestId("picture-file")
    .setInputFiles({ name: "brand.png", mimeType: "image/png", buffer: await readFile(BRAND_PNG) });
  await save(page);
  await expect(notice(page)).toHaveText("Produk berhasil disimpan");
  const [stored] = await c.search(name);
  expect([stored.has_image, (await c.search(name)).length]).toEqual([true, 1]);
  await search(page, name);
  const thumb = rowOf(page, name).getByRole("img", { name });
  await expect.poll(() => thumb.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth)).toBeGreaterThan(0);
});

test("deactivation shows the server's message and the product leaves this list and the till's", async ({ app, page }) => {
  const c = catalogue();
  const name = c.name("Roti Lama");
  const product = await c.goods(name);
  await app.open("/produk", { as: await env.api.owner() });
  await search(page, name);
  page.once("dialog", (d) => void d.accept());
  await rowOf(page, name).getByRole("button", { name: `Nonaktifkan ${name}` }).click();
  await expect(notice(page)).toHaveText("Produk dinonaktifkan dan tidak akan muncul di kasir.");
  await expect(page.getByText("Tidak ada produk").first()).toBeVisible();
  // The till reads the whole active catalogue from the same route.
  expect(await c.byId(product.id)).toBeNull();
});

test("an edit saved after a sale made elsewhere keeps the sold-down stock", async ({ app, page }) => {
  const c = catalogue();
  const name = c.name("Susu Laku");
  const product = await c.goods(name, { stock_base: 12 });
  await app.open("/produk", { as: await env.api.owner() });
  await search(page, name);
  await rowOf(page, name).getByRole("button", { name: `Edit ${name}` }).click();
  await expect(dialog(page).getByText("Stok diubah lewat tab Koreksi Stok.")).toBeVisible();
  await expect(field(page, "Stok")).toHaveAttribute("readonly", "");

  await c.sell(product.id, 2);
  await field(page, "Harga Jual Dasar").fill("1750");
  await save(page);
  await expect(notice(page)).toHaveText("Produk berhasil disimpan");
  const stored = (await c.byId(product.id))!;
  expect([stored.stock_base, stored.price_sell]).toEqual([10, 1750]);
});

test("deleting a saved unit keeps the other rows' unsaved edits", async ({ app, page }) => {
  const c = catalogue();
  const name = c.name("Air Mineral");
  const product = await c.goods(name, {
    units: [
      { unit_name: "pcs", conversion_factor: 1, is_base: true, is_default_sale: true },
      { unit_name: "dus", conversion_factor: 24, is_base: false, is_default_sale: false },
      { unit_name: "pak", conversion_factor: 6, is_base: false, is_default_sale: false },
    ],
  });
  await app.open("/produk", { as: await env.api.owner() });
  await search(page, name);
  await rowOf(page, name).getByRole("button", { name: `Edit ${name}` }).click();
  await expect(field(page, "Satuan 3")).toHaveValue("pak");
  await field(page, "Jual 3").fill("8500");
  await field(page, "Barcode 1").fill("899000111");

  page.once("dialog", (d) => void d.accept());
  await dialog(page).getByRole("button", { name: "Hapus satuan 2" }).click();
  await expect(dialog(page).getByTestId("unit-row")).toHaveCount(2);
  await expect(field(page, "Satuan 2")).toHaveValue("pak");
  await expect(field(page, "Jual 2")).toHaveValue("8500");
  await expect(field(page, "Barcode 1")).toHaveValue("899000111");
  expect((await c.byId(product.id))!.units.map((u) => u.unit_name)).toEqual(["pcs", "pak"]);

  await save(page);
  await expect(notice(page)).toHaveText("Produk berhasil disimpan");
  const units = (await c.byId(product.id))!.units;
  expect(units.map((u) => u.unit_name)).toEqual(["pcs", "pak"]);
  expect(units[1].price_sell).toBe(8500);
});

test("a saved unit used by a sale cannot be deleted; the server's reason shows under the units", async ({ app, page }) => {
  const c = catalogue();
  const name = c.name("Mie Dus");
  const product = await c.goods(name, {
    units: [
      { unit_name: "pcs", conversion_factor: 1, is_base: true, is_default_sale: true },
      { unit_name: "dus", conversion_factor: 10, is_base: false, is_default_sale: false },
    ],
  });
  const dus = product.units.find((u) => u.unit_name === "dus")!;
  await c.call("POST", "/sales", {
    items: [{ product_id: product.id, unit_id: dus.id, qty: 1 }],
    payment_method: "tunai",
    paid_amount: 1_000_000,
  });
  await app.open("/produk", { as: await env.api.owner() });
  await search(page, name);
  await rowOf(page, name).getByRole("button", { name: `Edit ${name}` }).click();
  page.once("dialog", (d) => void d.accept());
  await dialog(page).getByRole("button", { name: "Hapus satuan 2" }).click();
  await expect(dialog(page).getByRole("alert")).toHaveText('Satuan "dus" tidak dapat dihapus karena sudah digunakan dalam transaksi');
  await expect(dialog(page).getByTestId("unit-row")).toHaveCount(2);
});

test("a cashier sees a read-only list without the correction tab", async ({ app, page }) => {
  const kasir = await env.api.createUser("kasir");
  const c = catalogue();
  const name = c.name("Biskuit");
  await c.goods(name, { stock_base: 2, min_stock_base: 5 });
  await app.open("/produk", { as: await env.api.login(kasir) });
  await search(page, name);
  await expect(rowOf(page, name)).toHaveAttribute("data-low-stock", "true");
  await expect(page.getByRole("button", { name: "Tambah Produk" })).toHaveCount(0);
  await expect(page.getByRole("tab", { name: "Koreksi Stok" })).toHaveCount(0);
  await expect(page.getByRole("columnheader", { name: "Aksi" })).toHaveCount(0);
});
