import type { Page } from "@playwright/test";
import { Catalogue } from "./support/catalogue";
import { kelvarind } from "./support/harness";

// The expenses screen: the form's checks, the period total, system rows written by stock
// usage, and the category dialog.
const { test, env, expect } = kelvarind(async ({ api }) => {
  await api.completeSetup("Toko Uji");
});
const catalogue = () => new Catalogue(env.api, () => env.api.owner());
const dialog = (page: Page) => page.getByRole("dialog");
const money = (n: number) => "Rp\u00a0" + String(n).replace(/\B(?=(\d{3})+(?!\d))/g, ".");
const pad = (n: number) => String(n).padStart(2, "0");
const now = new Date();
// The page's default period: this month to today, local dates.
const TODAY = `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
const FIRST = TODAY.slice(0, 8) + "01";
const periodTotal = async () =>
  (await catalogue().call<{ summary: { expense_total: number } }>("GET", `/expenses?date_from=${FIRST}&date_to=${TODAY}`)).summary.expense_total;

test("the form refuses no category and no amount; a saved and an edited expense update the row and the total", async ({ app, page }) => {
  const c = catalogue();
  const category = c.name("Listrik");
  await c.call("POST", "/expense-categories", { name: category });
  const before = await periodTotal();
  await app.open("/pengeluaran", { as: await env.api.owner() });
  await expect(page.getByTestId("figure-Total Pengeluaran")).toHaveText(money(before));

  await page.getByRole("button", { name: "Tambah", exact: true }).click();
  await dialog(page).getByLabel("Kategori").selectOption("");
  await dialog(page).getByRole("button", { name: "Simpan" }).click();
  await expect(dialog(page).getByRole("alert")).toHaveText("Pilih kategori");
  await dialog(page).getByLabel("Kategori").selectOption({ label: category });
  await dialog(page).getByRole("button", { name: "Simpan" }).click();
  await expect(dialog(page).getByRole("alert")).toHaveText("Jumlah harus lebih dari 0");
  await dialog(page).getByLabel("Jumlah (Rp)").fill("50000");
  await dialog(page).getByLabel("Metode Bayar").selectOption("qris");
  await dialog(page).getByLabel("Keterangan").fill("Token PLN");
  await dialog(page).getByRole("button", { name: "Simpan" }).click();
  await expect(page.getByRole("status")).toHaveText("Pengeluaran tersimpan");
  const row = page.getByRole("row").filter({ hasText: category });
  await expect(row.getByRole("cell").nth(2)).toHaveText("Token PLN");
  await expect(row.getByRole("cell").nth(3)).toHaveText("QRIS");
  await expect(row.getByRole("cell").nth(4)).toHaveText(money(50000));
  await expect(page.getByTestId("figure-Total Pengeluaran")).toHaveText(money(before + 50000));

  await row.getByRole("button", { name: `Edit ${category}` }).click();
  await expect(dialog(page).getByLabel("Jumlah (Rp)")).toHaveValue("50000");
  await dialog(page).getByLabel("Jumlah (Rp)").fill("75000");
  await dialog(page).getByRole("button", { name: "Simpan" }).click();
  await expect(page.getByRole("status")).toHaveText("Pengeluaran diperbarui");
  await expect(row.getByRole("cell").nth(4)).toHaveText(money(75000));
  await expect(page.getByTestId("figure-Total Pengeluaran")).toHaveText(money(before + 75000));

  await row.getByRole("button", { name: `Hapus ${category}` }).click();
  await expect(dialog(page)).toContainText(`Hapus pengeluaran "${category}" sebesar ${money(75000)}?`);
  await dialog(page).getByRole("button", { name: "Ya, hapus" }).click();
  await expect(page.getByRole("status")).toHaveText("Pengeluaran dihapus");
  await expect(row).toHaveCount(0);
});

test("a stock usage shows as a system row with its quantity rewritten", async ({ app, page }) => {
  const c = catalogue();
  const name = c.name("Gula Pakai");
  const product = await c.goods(name, { base_unit_name: "kg", units: [{ unit_name: "kg", conversion_factor: 1, is_base: true, is_default_sale: true }] });
  await c.call("POST", "/stock-usages", { product_id: product.id, qty_base: 2, expense_date: TODAY });
  await app.open("/pengeluaran", { as: await env.api.owner() });
  const row = page.getByRole("row").filter({ hasText: name });
  await expect(row.getByRole("cell").nth(1)).toHaveText("Pemakaian Barang");
  await expect(row.getByRole("cell").nth(2)).toHaveText(`Pemakaian: ${name} (2 kg)`);
  await expect(row.getByRole("cell").nth(3)).toHaveText("Pemakaian barang");
  await expect(row.getByRole("cell").nth(5)).toHaveText("Sistem");
  await expect(row.getByRole("button")).toHaveCount(0);
});

test("categories: a new one is saved; one with expenses cannot be deleted; an empty name is refused", async ({ app, page }) => {
  const c = catalogue();
  const used = c.name("Sewa");
  const { id } = await c.call<{ id: string }>("POST", "/expense-categories", { name: used });
  await c.call("POST", "/expenses", { category_id: id, amount: 1000, expense_date: TODAY });
  await app.open("/pengeluaran", { as: await env.api.owner() });
  await page.getByRole("button", { name: "Kategori", exact: true }).click();
  const box = dialog(page);
  await expect(box.getByRole("button", { name: `Hapus ${used}` })).toBeDisabled();

  await box.getByRole("button", { name: "Tambah" }).click();
  await expect(box.getByRole("status")).toHaveText("Nama kategori wajib diisi");
  const fresh = c.name("Parkir");
  await box.getByPlaceholder("Nama kategori baru").fill(fresh);
  await box.getByRole("button", { name: "Tambah" }).click();
  await expect(box.getByRole("status")).toHaveText("Kategori disimpan");
  await expect(box.getByRole("row").filter({ hasText: fresh }).getByRole("button", { name: `Hapus ${fresh}` })).toBeEnabled();

  await box.getByRole("row").filter({ hasText: fresh }).getByRole("button", { name: "Off" }).click();
  await expect(box.getByRole("row").filter({ hasText: fresh })).toContainText("Nonaktif");
});
