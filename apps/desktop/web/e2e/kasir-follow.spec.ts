import type { Browser, Page } from "@playwright/test";
import { kelvarind } from "./support/harness";
import { money, ownerElsewhere, seedTillShop, till, type TillShop } from "./tillShop";

// A till that follows the shop while it stays open (the owner changes the tax or a price at
// another PC), and the payment dialog by the keyboard alone.
let shop: TillShop;
const { test, env, expect } = kelvarind(async (e) => {
  shop = await seedTillShop(e);
});

const owner = () => env.api.owner();

interface StoredSale {
  invoice_no: string;
  total: number;
  change_amount: number;
  payment_method: string;
  customer_name: string | null;
}

async function stored(page: Page): Promise<StoredSale> {
  const invoice = /JL-\d{14}/.exec((await till(page).notice.textContent()) ?? "")![0];
  const list = await env.api.as<{ items: (StoredSale & { id: string })[] }>(await owner(), "GET", "/sales?page=1&limit=100");
  const row = list.items.find((s) => s.invoice_no === invoice)!;
  return { ...row, ...(await env.api.as<StoredSale>(await owner(), "GET", `/sales/${row.id}`)) };
}

/** Counts the sales the page had stored (a sale refused for its total is not). */
function salesSent(page: Page): () => number {
  let sent = 0;
  page.on("response", (r) => {
    if (r.request().method() === "POST" && r.url().endsWith("/sales") && r.ok()) sent++;
  });
  return () => sent;
}

/** Four bottles less 10.000: 90.000 without tax. */
async function fourBottles(page: Page) {
  const t = till(page);
  await t.search.fill(shop.minyak.name);
  await page.getByTestId("product-card").filter({ hasText: shop.minyak.name }).click();
  await t.qty(0).fill("4");
  await t.qty(0).press("Enter");
  await page.keyboard.press("F8");
  await page.keyboard.type("10000");
  await page.keyboard.press("F2");
}

/** The owner at another PC, on the settings screen. */
const settingsElsewhere = (browser: Browser) => ownerElsewhere(browser, env, "/pengaturan");

async function setTax(page: Page, on: boolean) {
  const box = page.getByLabel("Terapkan pajak pada penjualan");
  if (on) {
    await box.check();
    await page.getByLabel("Tarif pajak (%)").fill("11");
  } else await box.uncheck();
  await page.getByRole("button", { name: "Simpan", exact: true }).click();
  await expect(page.getByRole("status")).toHaveText("Pengaturan toko berhasil disimpan");
}

/**
 * The till reads the settings and its cart's prices again on its own (each minute, and when its
 * window comes back), reads that may land at any moment of a slow run. While held, they fail to
 * reach the server: the till has not seen a change made elsewhere until the test lets it look,
 * or a sale is refused, whose answer tells it and after which it reads the shop of now.
 */
async function tillOwnReads(page: Page) {
  let held = false;
  const api = new URL(env.server.url).origin;
  await page.route(
    (url) => url.origin === api && (url.pathname === "/settings" || (url.pathname === "/products" && url.searchParams.has("ids"))),
    (route) => (held && route.request().method() === "GET" ? route.abort() : route.continue()),
  );
  await page.route(
    (url) => url.origin === api && url.pathname === "/sales",
    async (route) => {
      if (route.request().method() !== "POST") return route.continue();
      const response = await route.fetch();
      if (response.status() === 409) held = false;
      await route.fulfill({ response });
    },
  );
  return {
    hold: () => void (held = true),
    /** Just before the key or event whose own read is under test. */
    release: () => void (held = false),
  };
}

test.beforeEach(async () => {
  await env.api.as(await owner(), "PUT", "/settings", { tax_enabled: false, tax_rate: 11 });
});

test("tax switched on at another PC: the payment dialog and quick cash reprice first and say so", async ({ app, page, browser }) => {
  await app.open("/kasir", { as: await owner() });
  const t = till(page);
  const sent = salesSent(page);
  const reads = await tillOwnReads(page);
  await fourBottles(page);
  await expect(page.getByTestId("cart-total")).toHaveText(money(90000));

  const other = await settingsElsewhere(browser);
  reads.hold();
  await setTax(other.page, true);

  // Quick cash would pay 90.000 of a 99.900 total: nothing is sent, the till shows the new total.
  await page.keyboard.press("F6");
  await expect(t.notice).toHaveText("Pengaturan pajak berubah, total diperbarui");
  await expect(page.getByTestId("cart-total")).toHaveText(money(99900));
  await expect(page.getByTestId("cart-tax")).toHaveText("PPN (11%)" + money(9900));
  expect(sent()).toBe(0);

  // Off again elsewhere: the dialog opens on the total of now, its prefilled amount with it.
  reads.hold();
  await setTax(other.page, false);
  reads.release();
  await page.keyboard.press("F5");
  const dialog = t.dialog("Pembayaran");
  await expect(t.notice).toHaveText("Pengaturan pajak berubah, total diperbarui");
  await expect(dialog.getByTestId("payment-total")).toHaveText(money(90000));
  await expect(dialog.getByLabel("Jumlah Bayar")).toHaveValue("90000");

  // On once more while the dialog is open: 130.000 in cash is confirmed against 99.900.
  reads.hold();
  await setTax(other.page, true);
  await dialog.getByLabel("Jumlah Bayar").fill("130000");
  await page.keyboard.press("Enter");
  await expect(t.notice).toHaveText("Pengaturan pajak berubah, total diperbarui");
  await expect(dialog.getByTestId("amount-box")).toHaveText("Uang Kembali" + money(30100));
  expect(sent()).toBe(0);
  await page.keyboard.press("Enter");
  await expect(t.notice).toHaveText(/^Transaksi JL-\d{14} selesai — Kembalian Rp\u00a030\.100$/);
  const sale = await stored(page);
  expect([sale.total, sale.change_amount]).toEqual([99900, 30100]);
  await other.close();
});

test("the till reads the settings again when its window comes back, and a price changed meanwhile", async ({ app, page, browser }) => {
  await app.open("/kasir", { as: await owner() });
  const t = till(page);
  const reads = await tillOwnReads(page);
  await fourBottles(page);
  const other = await settingsElsewhere(browser);
  reads.hold();
  await setTax(other.page, true);
  await other.close();
  reads.release();
  await page.evaluate(() => window.dispatchEvent(new Event("focus")));
  await expect(page.getByTestId("cart-total")).toHaveText(money(99900));
  await expect(t.notice).toHaveText("Pengaturan pajak berubah, total diperbarui");

  // The bottle goes from 25.000 to 26.000: 104.000 less 10.000, plus 11 %.
  const session = await owner();
  const [product] = await env.api.as<{ id: string; units: { id: string }[] }[]>(session, "GET", `/products?search=${encodeURIComponent(shop.minyak.name)}`);
  const unit = { id: product.units[0].id, unit_name: "btl", conversion_factor: 1, price_sell: 26000, is_base: true, is_default_sale: true };
  reads.hold();
  await env.api.as(session, "PUT", `/products/${product.id}`, { name: shop.minyak.name, product_type: "barang", base_unit_name: "btl", price_sell: 26000, price_buy_base: 20000, units: [unit] });
  try {
    const sent = salesSent(page);
    await page.keyboard.press("F6");
    await expect(t.notice).toHaveText("Harga produk berubah, total diperbarui");
    await expect(page.getByTestId("cart-total")).toHaveText(money(104340));
    expect(sent()).toBe(0);
    await page.keyboard.press("F6");
    await expect(t.notice).toHaveText(/^Transaksi JL-\d{14} selesai$/);
    expect((await stored(page)).total).toBe(104340);
  } finally {
    await env.api.as(session, "PUT", `/products/${product.id}`, { name: shop.minyak.name, product_type: "barang", base_unit_name: "btl", price_sell: 25000, price_buy_base: 20000, units: [{ ...unit, price_sell: 25000 }] });
  }
});

test("Enter on a focused method's button pays with that method", async ({ app, page }) => {
  await app.open("/kasir", { as: await owner() });
  const t = till(page);
  await fourBottles(page);
  await page.keyboard.press("F5");
  const dialog = t.dialog("Pembayaran");
  await expect(dialog.getByLabel("Jumlah Bayar")).toBeFocused();
  await dialog.getByRole("button", { name: "Transfer" }).focus();
  await page.keyboard.press("Enter");
  await expect(t.notice).toHaveText(/^Transaksi JL-\d{14} selesai$/);
  const sale = await stored(page);
  expect([sale.payment_method, sale.total]).toEqual(["transfer", 90000]);
});

test("the customer search: Enter takes the highlighted match, Tab then Enter the focused row", async ({ app, page }) => {
  await env.api.as(await owner(), "POST", "/customers", { name: "Sriyani Toko", phone: "0813", credit_limit: 0 });
  await app.open("/kasir", { as: await owner() });
  const t = till(page);
  await fourBottles(page);
  await page.keyboard.press("F7");
  const dialog = t.dialog("Pembayaran");
  const search = dialog.getByPlaceholder("Cari nama / telepon pelanggan...");
  await expect(search).toBeFocused();
  // Typed as a person types: keys closer than a scanner's gap are held until the run ends.
  await page.keyboard.type("sri", { delay: 60 });
  await expect(search).toHaveValue("sri");
  await expect(dialog.getByRole("button", { name: /Bu Sri/ })).toHaveAttribute("aria-current", "true");
  // The arrows move the highlight; Enter takes it.
  await page.keyboard.press("ArrowDown");
  const second = dialog.getByRole("button", { name: /Sriyani Toko/ });
  await expect(second).toHaveAttribute("aria-current", "true");
  await page.keyboard.press("ArrowUp");
  await page.keyboard.press("Enter");
  await expect(dialog.getByTestId("chosen-customer")).toHaveText("Bu Sri");
  await expect(dialog.getByLabel("Uang Muka (opsional)")).toBeFocused();

  await dialog.getByRole("button", { name: "Ganti" }).click();
  await expect(search).toBeFocused();
  await page.keyboard.type("sri", { delay: 60 });
  await expect(search).toHaveValue("sri");
  await page.keyboard.press("Tab");
  await expect(dialog.getByRole("button", { name: /Bu Sri/ })).toBeFocused();
  await page.keyboard.press("Tab");
  await expect(second).toBeFocused();
  await page.keyboard.press("Enter");
  await expect(dialog.getByTestId("chosen-customer")).toHaveText("Sriyani Toko");
  await page.keyboard.press("Enter");
  await expect(t.notice).toHaveText(/^Transaksi JL-\d{14} selesai$/);
  expect((await stored(page)).customer_name).toBe("Sriyani Toko");
});

test("Tab and Shift+Tab stay inside the open payment dialog", async ({ app, page }) => {
  await app.open("/kasir", { as: await owner() });
  await fourBottles(page);
  await page.keyboard.press("F5");
  const dialog = till(page).dialog("Pembayaran");
  await expect(dialog.getByLabel("Jumlah Bayar")).toBeFocused();
  const inside = () => page.evaluate(() => document.querySelector('[role="dialog"]')!.contains(document.activeElement));
  const seen = new Set<string>();
  for (const key of ["Tab", "Shift+Tab"]) {
    for (let i = 0; i < 12; i++) {
      await page.keyboard.press(key);
      expect(await inside()).toBe(true);
      seen.add(await page.evaluate(() => document.activeElement!.textContent || (document.activeElement as HTMLElement).getAttribute("aria-label") || ""));
    }
  }
  // Round the whole dialog: the close button, every method, the confirm button.
  for (const name of ["Tutup", "Tunai", "Transfer", "QRIS", "Konfirmasi Bayar (Enter)"]) expect(seen).toContain(name);
});
