import type { Page } from "@playwright/test";
import { Catalogue } from "./support/catalogue";
import { kelvarind } from "./support/harness";

// The stock correction tab of the product screen and the stock usage tab of the expenses
// screen, against the real server's cost layers.
const { test, env, expect } = kelvarind(async ({ api }) => {
  await api.completeSetup("Toko Uji");
});
const catalogue = () => new Catalogue(env.api, () => env.api.owner());

async function choose(page: Page, name: string) {
  await page.getByLabel("Produk", { exact: true }).fill(name);
  await page.getByRole("option", { name: new RegExp(name) }).click();
  await expect(page.getByTestId("chosen-product")).toContainText(name);
}

test("a correction shows its whole difference, saves, is refused when equal, and its deletion restores the stock", async ({ app, page }) => {
  const c = catalogue();
  const name = c.name("Beras Opname");
  const product = await c.goods(name, { stock_base: 12 });
  await app.open("/produk", { as: await env.api.owner() });
  await page.getByRole("tab", { name: "Koreksi Stok" }).click();

  await choose(page, name);
  await expect(page.getByTestId("chosen-product")).toContainText("Stok saat ini: 12 pcs");
  const counted = page.getByLabel("Stok setelah koreksi");
  await expect(counted).toHaveValue("12");
  await expect(page.getByTestId("difference")).toHaveCount(0);
  await counted.fill("9.6");
  await expect(page.getByTestId("difference")).toHaveText("Selisih: -2");
  await page.getByLabel("Alasan").selectOption("rusak");
  await page.getByRole("button", { name: "Simpan Koreksi" }).click();
  await expect(page.getByRole("status")).toHaveText("Koreksi tersimpan (12 → 10)");
  await expect(page.getByLabel("Produk", { exact: true })).toHaveValue("");
  expect((await c.byId(product.id))!.stock_base).toBeCloseTo(9.6, 9);

  // The history row, and the server's refusal of a count equal to the stock.
  const row = page.getByRole("row").filter({ hasText: name });
  await expect(row).toContainText("Rusak");
  await expect(row).toContainText("-2");
  await choose(page, name);
  await page.getByRole("button", { name: "Simpan Koreksi" }).click();
  await expect(page.getByRole("alert")).toHaveText("Stok setelah koreksi sama dengan stok saat ini");

  await row.getByRole("button", { name: "Hapus" }).click();
  const confirm = page.getByRole("dialog");
  await expect(confirm).toContainText(`Hapus koreksi stok "${name}"? Stok dan pengeluaran terkait akan dikembalikan.`);
  await confirm.getByRole("button", { name: "Ya, hapus" }).click();
  await expect(page.getByRole("status")).toHaveText("Koreksi stok dihapus");
  await expect(confirm).toBeHidden();
  expect((await c.byId(product.id))!.stock_base).toBe(12);
});

test("editing a correction re-applies it; a used plus correction cannot be deleted and the dialog stays", async ({ app, page }) => {
  const c = catalogue();
  const name = c.name("Minyak Plus");
  const product = await c.goods(name, { stock_base: 5 });
  await c.call("POST", "/stock-adjustments", { product_id: product.id, qty_after: 8, reason: "opname" });
  await app.open("/produk", { as: await env.api.owner() });
  await page.getByRole("tab", { name: "Koreksi Stok" }).click();
  const row = page.getByRole("row").filter({ hasText: name });
  await row.getByRole("button", { name: "Edit" }).click();
  const edit = page.getByRole("dialog");
  // An edit of 5 → 8 to 9 is 5 → 9, +4: the dialog, the notice and the history agree.
  await expect(edit.getByTestId("stock-before")).toHaveText("Stok sebelum koreksi ini: 5");
  await expect(edit.getByTestId("current-stock")).toHaveText("Stok saat ini: 8");
  await expect(edit.getByLabel("Stok setelah koreksi")).toHaveValue("8");
  await edit.getByLabel("Stok setelah koreksi").fill("9");
  await expect(edit.getByTestId("difference")).toHaveText("Selisih dari stok awal: +4");
  await edit.getByRole("button", { name: "Simpan Perubahan" }).click();
  await expect(page.getByRole("status")).toHaveText("Koreksi diperbarui (5 → 9)");
  await expect(row.getByRole("cell")).toContainText(["Opname", "5", "9", "+4"]);
  expect((await c.byId(product.id))!.stock_base).toBe(9);

  // Sell into the added stock: the oldest layers go first, so sell past them.
  await c.sell(product.id, 7);
  await row.getByRole("button", { name: "Hapus" }).click();
  const confirm = page.getByRole("dialog");
  await confirm.getByRole("button", { name: "Ya, hapus" }).click();
  await expect(confirm.getByText("Stok dari koreksi plus ini sudah terpakai sebagian; tidak dapat dibatalkan")).toBeVisible();
  await expect(confirm).toBeVisible();
  await confirm.getByRole("button", { name: "Batal" }).click();
  await expect(confirm).toBeHidden();
});

test("an edit after sales starts from the stock now without the correction, as the history does", async ({ app, page }) => {
  const c = catalogue();
  const name = c.name("Gula Hitung");
  const product = await c.goods(name, { stock_base: 331 });
  await c.call("POST", "/stock-adjustments", { product_id: product.id, qty_after: 260, reason: "opname" });
  await c.sell(product.id, 23);
  await app.open("/produk", { as: await env.api.owner() });
  await page.getByRole("tab", { name: "Koreksi Stok" }).click();
  const row = page.getByRole("row").filter({ hasText: name });
  await row.getByRole("button", { name: "Edit" }).click();
  const edit = page.getByRole("dialog");
  // 331 - 23 sold = 308 without the correction's loss of 71.
  await expect(edit.getByTestId("current-stock")).toHaveText("Stok saat ini: 237");
  await expect(edit.getByTestId("stock-before")).toHaveText("Stok sebelum koreksi ini: 308");
  await edit.getByLabel("Stok setelah koreksi").fill("300");
  await expect(edit.getByTestId("difference")).toHaveText("Selisih dari stok awal: -8");
  await edit.getByRole("button", { name: "Simpan Perubahan" }).click();
  await expect(page.getByRole("status")).toHaveText("Koreksi diperbarui (308 → 300)");
  expect((await c.byId(product.id))!.stock_base).toBe(300);
  // The row is the correction as it now stands: against the stock the sales left without it
  // (331 - 23), the count of 300, so a loss of 8 at layer cost.
  await expect(row.getByRole("cell")).toContainText(["Opname", "308", "300", "-8"]);
});

test("usage: above the stock is refused in the page, the estimate shows, and a save reports its cost", async ({ app, page }) => {
  const c = catalogue();
  const name = c.name("Kopi Owner");
  const product = await c.goods(name, { stock_base: 12, price_buy_base: 1000 });
  await app.open("/pengeluaran", { as: await env.api.owner() });
  await page.getByRole("tab", { name: "Pemakaian Barang" }).click();

  await choose(page, name);
  await expect(page.getByTestId("chosen-product")).toContainText("Stok: 12 pcs");
  const qty = page.getByLabel("Jumlah", { exact: true });
  const saveButton = page.getByRole("button", { name: "Simpan Pemakaian" });
  await expect(saveButton).toBeDisabled();
  await qty.fill("13");
  let sent = 0;
  page.on("request", (r) => {
    if (r.method() === "POST" && r.url().endsWith("/stock-usages")) sent++;
  });
  await saveButton.click();
  await expect(page.getByRole("alert")).toHaveText("Stok tidak cukup (tersedia 12)");
  expect(sent).toBe(0);

  await qty.fill("2");
  await expect(page.getByTestId("estimate")).toHaveText("Estimasi biaya HPP FIFO: Rp\u00a02.000");
  await page.getByLabel("Catatan (opsional)").fill("konsumsi owner");
  await saveButton.click();
  await expect(page.getByRole("status")).toHaveText("Pemakaian tersimpan — biaya HPP Rp\u00a02.000");
  expect(sent).toBe(1);
  expect((await c.byId(product.id))!.stock_base).toBe(10);

  await page.getByPlaceholder("Cari produk...").fill(name);
  const row = page.getByRole("row").filter({ hasText: name });
  await expect(row).toContainText("2 pcs");
  await expect(row).toContainText("konsumsi owner");
  await expect(page.getByTestId("figure-Total Biaya HPP")).toHaveText("Rp\u00a02.000");
  await expect(page.getByTestId("figure-Jumlah Transaksi")).toHaveText("1");

  // Deleting it gives the stock back.
  await row.getByRole("button", { name: "Hapus" }).click();
  await page.getByRole("dialog").getByRole("button", { name: "Ya, hapus" }).click();
  await expect(page.getByRole("status")).toHaveText("Pemakaian barang dihapus");
  expect((await c.byId(product.id))!.stock_base).toBe(12);
});
