import type { Page } from "@playwright/test";
import { kelvarind } from "./support/harness";
import type { Credentials } from "./support/seed";

// The settings screen against the real server: store and tax, users, payment methods, the
// printer test and the role-permission matrix.
const DEFAULT_USER_PASSWORD = process.env.KELVARIND_DEFAULT_USER_PASSWORD ?? "kabutgem907";
let kasir: Credentials;
const { test, env, expect } = kelvarind(async ({ api }) => {
  await api.completeSetup("Toko Setelan");
  kasir = await api.createUser("kasir");
  // A service sells without stock, so the till's payment dialog opens on it.
  const unit = { unit_name: "kali", conversion_factor: 1, price_sell: 5000, is_base: true, is_default_sale: true };
  await api.as(await api.owner(), "POST", "/products", { product_type: "jasa", name: "Servis Uji", base_unit_name: "kali", price_sell: 5000, units: [unit] });
});

const owner = () => env.api.owner();
const tab = (page: Page, name: string) => page.getByRole("tab", { name }).click();
const status = (page: Page) => page.getByRole("status");
const methodRow = (page: Page, id: string) => page.locator(`tr[data-method="${id}"]`);

test("a tax rate of 150 is stored as 100 and shows so after a reload", async ({ app, page }) => {
  await app.open("/pengaturan", { as: await owner() });
  const rate = page.getByLabel("Tarif pajak (%)");
  await expect(rate).toBeDisabled();
  await page.getByLabel("Terapkan pajak pada penjualan").check();
  await rate.fill("150");
  await page.getByRole("button", { name: "Simpan", exact: true }).click();
  await expect(status(page)).toHaveText("Pengaturan toko berhasil disimpan");
  await page.reload();
  await expect(page.getByLabel("Tarif pajak (%)")).toHaveValue("100");
  const settings = await env.api.request<{ tax_rate: number; tax_enabled: boolean }>("GET", "/settings");
  expect([settings.tax_rate, settings.tax_enabled]).toEqual([100, true]);
  await env.api.as(await owner(), "PUT", "/settings", { tax_enabled: false, tax_rate: 11 });
});

test("a new user: a short password is refused, an empty one gives the server's default", async ({ app, page }) => {
  await app.open("/pengaturan", { as: await owner() });
  await tab(page, "Pengguna");
  const password = page.getByPlaceholder("Password (kosongkan = kabutgem907)");
  await page.getByLabel("Username").fill("rina");
  await page.getByLabel("Nama lengkap").fill("Rina Kasir");
  await password.fill("12345");
  await page.getByRole("button", { name: "Tambah User" }).click();
  await expect(page.getByRole("alert")).toHaveText("Password minimal 6 karakter");

  await password.fill("");
  await page.getByRole("button", { name: "Tambah User" }).click();
  await expect(status(page)).toHaveText("User berhasil ditambahkan");
  await expect(page.getByLabel("Username")).toHaveValue("");
  const row = page.getByRole("row").filter({ hasText: "Rina Kasir" });
  await expect(row).toContainText("Kasir");
  await env.api.login({ username: "rina", password: DEFAULT_USER_PASSWORD });

  // The edit counts the blanks around a new password and sends it trimmed: the server refuses.
  await row.getByTitle("Edit user").click();
  const dialog = page.getByRole("dialog");
  await expect(dialog.getByRole("heading")).toHaveText("Edit User — rina");
  await dialog.getByPlaceholder("Kosongkan jika tidak diubah").fill("  abc  ");
  await dialog.getByRole("button", { name: "Simpan" }).click();
  await expect(dialog.getByRole("alert")).toHaveText("Password minimal 6 karakter");
});

test("payment methods: a new one reaches the till's list; credit and system ones keep theirs", async ({ app, page }) => {
  await app.open("/pengaturan", { as: await owner() });
  await page.getByPlaceholder("Nama metode baru, mis. ShopeePay").fill("  Kartu Member ");
  await page.getByRole("button", { name: "Tambah" }).click();
  await expect(status(page)).toHaveText("Metode bayar ditambahkan");
  const added = methodRow(page, "kartu_member");
  await expect(added).toContainText("Kartu Member");
  for (const title of ["Ubah nama", "Nonaktifkan", "Hapus"]) await expect(added.getByTitle(title)).toBeVisible();
  const active = await env.api.as<{ id: string }[]>(await env.api.login(kasir), "GET", "/payment-methods?active_only=true");
  expect(active.map((m) => m.id)).toContain("kartu_member");

  const credit = methodRow(page, "kredit");
  await expect(credit).toContainText("Piutang");
  for (const title of ["Nonaktifkan", "Aktifkan", "Hapus"]) await expect(credit.getByTitle(title)).toHaveCount(0);
  await expect(methodRow(page, "tunai")).toContainText("Bawaan");
  await expect(methodRow(page, "tunai").getByTitle("Hapus")).toHaveCount(0);

  await added.getByTitle("Ubah nama").click();
  await added.getByLabel("Nama metode").fill("   ");
  await added.getByRole("button", { name: "Simpan" }).click();
  await expect(page.getByRole("alert")).toHaveText("Nama metode bayar wajib diisi");

  page.once("dialog", (d) => void d.accept());
  await added.getByRole("button", { name: "Batal" }).click();
  await added.getByTitle("Hapus").click();
  await expect(status(page)).toHaveText("Metode bayar dihapus");
  await expect(added).toHaveCount(0);
});

test("a payment method added in the settings is offered at the till", async ({ app, page }) => {
  await app.open("/pengaturan", { as: await owner() });
  await page.getByPlaceholder("Nama metode baru, mis. ShopeePay").fill("ShopeePay");
  await page.getByRole("button", { name: "Tambah" }).click();
  await expect(status(page)).toHaveText("Metode bayar ditambahkan");

  await app.open("/kasir", { as: await env.api.login(kasir) });
  await page.getByTestId("product-card").filter({ hasText: "Servis Uji" }).click();
  await expect(page.getByTestId("cart-line")).toHaveCount(1);
  await page.keyboard.press("F5");
  await expect(page.getByRole("dialog").getByRole("button", { name: "ShopeePay" })).toBeVisible();
});

test("Cetak Uji prints the test sale with the typed store name and a blank printer as the default", async ({ app, bridge, page }) => {
  bridge.answer("list_printers", ["   ", "Kasir-1"]);
  await app.open("/pengaturan", { as: await owner() });
  await page.getByLabel("Nama Toko").fill("Toko Uji Baru");
  await tab(page, "Printer");
  await page.getByLabel("Lebar kertas").selectOption("58");
  await page.getByLabel("Printer").selectOption("   ");
  await page.getByRole("button", { name: "Cetak Uji" }).click();
  await expect.poll(() => bridge.callsOf("print_receipt").length).toBe(1);
  const [call] = bridge.callsOf("print_receipt");
  expect([call.printerName, call.paperWidth]).toEqual([null, "58"]);
  const content = String(call.content);
  for (const text of ["Toko Uji Baru", "TEST-001", "2x Produk Contoh", "Kembali"]) expect(content).toContain(text);
  expect(Math.max(...content.split("\n").map((l) => l.length))).toBeLessThanOrEqual(32);

  bridge.fail("print_receipt", "Printer tidak ditemukan");
  let alerted = "";
  page.once("dialog", (d) => {
    alerted = d.message();
    void d.accept();
  });
  await page.getByRole("button", { name: "Cetak Uji" }).click();
  await expect.poll(() => alerted).toBe("Printer tidak ditemukan");
});

test("the printer notice leaves Simpan and Cetak Uji where they were", async ({ app, page }) => {
  await page.setViewportSize({ width: 1366, height: 768 });
  await app.open("/pengaturan", { as: await owner() });
  await tab(page, "Printer");
  const buttons = [page.getByRole("button", { name: "Simpan", exact: true }), page.getByRole("button", { name: "Cetak Uji" })];
  const boxes = () => Promise.all(buttons.map((b) => b.boundingBox()));
  const before = await boxes();
  await buttons[0].click();
  await expect(status(page)).toHaveText("Pengaturan printer berhasil disimpan");
  expect(await boxes()).toEqual(before);
  for (const b of buttons) await expect(b).toBeInViewport();
});

test("a kasir granted products.write sees Tambah Produk after logging in again", async ({ app, page }) => {
  const session = await owner();
  const loaded = await env.api.as<Record<string, string[]>>(session, "GET", "/role-permissions");
  try {
    await app.open("/pengaturan", { as: session });
    await tab(page, "Hak Akses");
    const box = page.getByLabel("Kelola produk — Kasir");
    const save = page.getByRole("button", { name: "Simpan Hak Akses" });
    await box.check();
    await box.uncheck();
    await expect(save).toBeDisabled();
    await box.check();
    await save.click();
    await expect(status(page)).toHaveText("Hak akses berhasil disimpan");
    await expect(save).toBeDisabled();

    await page.getByTitle("Keluar").click();
    await app.login(kasir.username, kasir.password);
    await app.expectAt("/kasir");
    await page.getByRole("link", { name: "Produk" }).click();
    await expect(page.getByRole("button", { name: "Tambah Produk" })).toBeVisible();
  } finally {
    await env.api.as(session, "PUT", "/role-permissions", { permissions: loaded });
  }
});

test("the matrix opens and closes screens: a kasir given Lihat laporan and denied Lihat daftar penjualan", async ({ app, page }) => {
  const session = await owner();
  const loaded = await env.api.as<Record<string, string[]>>(session, "GET", "/role-permissions");
  try {
    await app.open("/pengaturan", { as: session });
    await tab(page, "Hak Akses");
    await page.getByLabel("Lihat laporan — Kasir").check();
    await page.getByLabel("Lihat daftar penjualan — Kasir").uncheck();
    await page.getByRole("button", { name: "Simpan Hak Akses" }).click();
    await expect(status(page)).toHaveText("Hak akses berhasil disimpan");

    await page.getByTitle("Keluar").click();
    await app.login(kasir.username, kasir.password);
    await app.expectAt("/kasir");
    const menu = page.getByRole("navigation").getByRole("link");
    await expect(menu).toHaveText(["Kasir", "Produk", "Data Master", "Piutang", "Laporan"]);
    await page.getByRole("link", { name: "Laporan" }).click();
    await app.expectAt("/laporan");
    await expect(page.getByRole("heading", { name: "Laporan", level: 1 })).toBeVisible();
    await page.goto(app.url("/laporan/penjualan"));
    await app.expectAt("/laporan/penjualan");
    await page.goto(app.url("/penjualan"));
    await app.expectAt("/kasir");
  } finally {
    await env.api.as(session, "PUT", "/role-permissions", { permissions: loaded });
  }
});
