import type { Page } from "@playwright/test";
import { startApiServer } from "./support/apiServer";
import { kelvarind } from "./support/harness";
import { Scanner } from "./support/scanner";
import { SeedApi } from "./support/seed";
import { cartLines, money, ownerElsewhere, salesCount as salesCountOf, seedTillShop, soldLines, storedSale as storedSaleOf, till, type TillShop } from "./tillShop";

// The till with a barcode scanner: codes close together, a slow or stopped server, a scan into
// the payment dialog, and products changed at another PC while a cart is open.
const GOODS = Array.from({ length: 12 }, (_, i) => {
  const n = String(i + 1).padStart(2, "0");
  const price = 1000 + 100 * i;
  return {
    product_type: "barang",
    name: `Scan ${n}`,
    // The first one's own code carries a minus sign, as the automatic codes do.
    sku: i === 0 ? "SCN-00001" : `SCN${n}`,
    base_unit_name: "pcs",
    price_sell: price,
    price_buy_base: price / 2,
    stock_base: 5000,
    units: [
      { unit_name: "pcs", conversion_factor: 1, price_sell: price, barcode: `89960${n}001`, is_base: true, is_default_sale: true },
      { unit_name: "dus", conversion_factor: 10, price_sell: price * 9, barcode: `89960${n}010`, is_base: false, is_default_sale: false },
    ],
  };
});
const AQUA = {
  product_type: "barang",
  name: "Aqua Uji",
  base_unit_name: "btl",
  price_sell: 4000,
  price_buy_base: 3000,
  stock_base: 500,
  units: [{ unit_name: "btl", conversion_factor: 1, price_sell: 4000, barcode: "8996001600", is_base: true, is_default_sale: true }],
};

let shop: TillShop;
const { test, env, expect } = kelvarind(async (e) => {
  shop = await seedTillShop(e, {}, [...GOODS, AQUA]);
});
const owner = () => env.api.owner();

/** 50 codes of mixed units and repeats, the product code with its minus sign among them. */
function fiftyCodes(seed: number): string[] {
  const codes: string[] = [];
  let x = seed;
  for (let i = 0; i < 50; i++) {
    x = (x * 1103515245 + 12345) % 2147483648;
    const g = GOODS[(x >>> 16) % GOODS.length];
    codes.push(i % 11 === 5 ? "SCN-00001" : g.units[(x >>> 12) & 1].barcode);
  }
  return codes;
}

/** What the cart must hold after the codes: product, unit and quantity, in the order first scanned. */
function cartOf(codes: string[]): string[] {
  const lines: { key: string; qty: number }[] = [];
  for (const code of codes) {
    const g = GOODS.find((p) => p.sku === code || p.units.some((u) => u.barcode === code))!;
    const unit = g.units.find((u) => u.barcode === code) ?? g.units[0];
    const key = `${g.name} ${unit.unit_name}`;
    const line = lines.find((l) => l.key === key);
    if (line) line.qty++;
    else lines.push({ key, qty: 1 });
  }
  return lines.map((l) => `${l.key} x${l.qty}`);
}

const storedSale = (page: Page) => storedSaleOf(env, page);
const salesCount = () => salesCountOf(env);

const queue = (page: Page) => page.getByTestId("scan-queue");

for (const [gap, seed] of [
  [0, 1],
  [25, 2],
  [50, 3],
  [150, 4],
  [300, 5],
] as const) {
  test(`50 codes ${gap} ms apart reach the cart in order; F6 at once sells every one`, async ({ app, page }) => {
    test.setTimeout(240_000);
    await app.open("/kasir", { as: await owner() });
    const t = till(page);
    await t.ready();
    const scanner = await Scanner.of(page);
    const codes = fiftyCodes(seed);
    for (const code of codes) {
      await scanner.scan(code);
      if (gap) await page.waitForTimeout(gap);
    }
    // F6 right after the last code: the sale waits for every scan before it.
    const before = await salesCount();
    await page.keyboard.press("F6");
    await expect(t.notice).toHaveText(/^Transaksi JL-\d{14} selesai$/, { timeout: 120_000 });
    const sale = await storedSale(page);
    expect(soldLines(sale)).toEqual(cartOf(codes).sort());
    expect(await salesCount()).toBe(before + 1);
    await expect(t.search).toHaveValue("");
    await expect(t.lines).toHaveCount(0);
  });
}

test("the cart shows each code in scan order, and an unknown code is named alone and never joins the next", async ({ app, page }) => {
  await app.open("/kasir", { as: await owner() });
  const t = till(page);
  await t.ready();
  const scanner = await Scanner.of(page);
  const codes = fiftyCodes(9).slice(0, 20);
  for (const code of codes.slice(0, 10)) await scanner.scan(code);
  await scanner.scan("899600600001");
  for (const code of codes.slice(10)) await scanner.scan(code);
  await expect(queue(page)).toHaveAttribute("data-waiting", "0", { timeout: 60_000 });
  expect(await cartLines(page)).toEqual(cartOf(codes));
  await expect(t.search).toHaveValue("");

  // Alone at the end, the unknown code stays in the field selected, its matches in the grid: the
  // next scan replaces it.
  await scanner.scan("899600600001");
  await expect(t.notice).toHaveText("Barcode tidak ditemukan: 899600600001");
  await expect(t.search).toHaveValue("899600600001");
  const next = GOODS[2].units[1].barcode;
  await scanner.scan(next);
  await expect(t.search).toHaveValue("");
  await expect.poll(() => cartLines(page)).toEqual(cartOf([...codes, next]));
});

test("a server slowed, then stopped mid-run: the scans wait their turn, none is lost, the sale holds them all", async ({ app, page }) => {
  test.setTimeout(240_000);
  let slowMs = 0;
  // Held answers until the test has seen the codes pile up: on a busy machine the keys alone can
  // take longer than a slow answer, so slowness by itself need not leave anything waiting.
  let release = () => {};
  let held: Promise<void> | null = null;
  await page.route(
    (url) => url.pathname === "/products" && url.searchParams.has("barcode"),
    async (route) => {
      if (held) await held;
      if (slowMs) await new Promise((resolve) => setTimeout(resolve, slowMs));
      await route.continue().catch(() => undefined);
    },
  );
  await app.open("/kasir", { as: await owner() });
  const t = till(page);
  await t.ready();
  const scanner = await Scanner.of(page);
  const codes = fiftyCodes(7);

  // Slow answers: the codes pile up behind each other.
  slowMs = 400;
  held = new Promise((resolve) => (release = resolve));
  for (const code of codes.slice(0, 15)) {
    await scanner.scan(code);
    await page.waitForTimeout(50);
  }
  await expect.poll(async () => Number(await queue(page).getAttribute("data-waiting"))).toBeGreaterThan(1);
  held = null;
  release();
  for (const code of codes.slice(15, 20)) await scanner.scan(code);
  slowMs = 0;
  for (const code of codes.slice(20, 25)) await scanner.scan(code);

  // Stopped: the scans wait, and say so.
  const port = Number(new URL(env.server.url).port);
  await env.server.stop();
  for (const code of codes.slice(25, 35)) {
    await scanner.scan(code);
    await page.waitForTimeout(25);
  }
  await expect(queue(page)).toHaveAttribute("data-stalled", "true", { timeout: 30_000 });
  await expect(queue(page)).toContainText("scan menunggu");
  await expect(t.search).toHaveValue("");
  env.server = await startApiServer({ dataDir: env.server.dataDir, port });
  env.api = new SeedApi(env.server.url);

  for (const code of codes.slice(35)) await scanner.scan(code);
  await expect(queue(page)).toHaveAttribute("data-waiting", "0", { timeout: 90_000 });
  expect(await cartLines(page)).toEqual(cartOf(codes));
  await page.keyboard.press("F6");
  await expect(t.notice).toHaveText(/^Transaksi JL-\d{14} selesai$/, { timeout: 60_000 });
  expect(soldLines(await storedSale(page))).toEqual(cartOf(codes).sort());
});

test("a scan into the payment dialog adds the product and the total follows; a typed amount stays", async ({ app, page }) => {
  await app.open("/kasir", { as: await owner() });
  const t = till(page);
  const scanner = await Scanner.of(page);
  await t.ready();
  await scanner.scan("8991001");
  await expect(t.lines).toHaveCount(1);
  await page.keyboard.press("F5");
  const dialog = t.dialog("Pembayaran");
  const amount = dialog.getByLabel("Jumlah Bayar");
  await expect(amount).toBeFocused();
  await expect(amount).toHaveValue("2500");

  // A dus's code of seven digits, far above what this sale could be paid with: it joins the cart
  // unasked. Prefilled, the amount then follows the total.
  await scanner.scan("8991012");
  await expect(dialog.getByTestId("typed-ask")).toHaveCount(0);
  await expect(dialog.getByTestId("payment-total")).toHaveText(money(29500));
  await expect(amount).toHaveValue("29500");
  await expect(t.lines).toHaveCount(2);

  // Typed: it stays; the change follows the total.
  await amount.fill("");
  await amount.pressSequentially("50000", { delay: 60 });
  await scanner.scan("8991001");
  await expect(dialog.getByTestId("payment-total")).toHaveText(money(32000));
  await expect(amount).toHaveValue("50000");
  await expect(dialog.getByTestId("amount-box")).toHaveText("Uang Kembali" + money(18000));

  // A code that is no product: said, and nothing else changes.
  await scanner.scan("012345678905");
  await expect(t.notice).toHaveText("Barcode tidak ditemukan: 012345678905");
  await expect(amount).toHaveValue("50000");
  await expect(dialog).toBeVisible();

  await page.keyboard.press("Enter");
  await expect(t.notice).toHaveText(/^Transaksi JL-\d{14} selesai — Kembalian Rp\u00a018\.000$/);
  const sale = await storedSale(page);
  expect([sale.total, sale.paid_amount, sale.change_amount]).toEqual([32000, 50000, 18000]);
  expect(soldLines(sale)).toEqual([`${shop.mie.name} dus x1`, `${shop.mie.name} pcs x2`]);
});

test("a change above the total and above the largest note asks for a second Enter", async ({ app, page }) => {
  await app.open("/kasir", { as: await owner() });
  const t = till(page);
  await t.ready();
  await t.scan("8991001");
  await expect(t.lines).toHaveCount(1);
  await page.keyboard.press("F5");
  const dialog = t.dialog("Pembayaran");
  await expect(dialog.getByLabel("Jumlah Bayar")).toBeFocused();
  const before = await salesCount();
  // Typed by hand and no product's code: it is an amount, and a doubtful one.
  await page.keyboard.type("250001", { delay: 60 });
  await page.keyboard.press("Enter");
  // Shown by the first Enter instead of a sale: nothing was sent.
  await expect(dialog.getByTestId("big-change")).toContainText(money(247501));
  expect(await salesCount()).toBe(before);
  await page.keyboard.press("Enter");
  await expect(t.notice).toHaveText(/^Transaksi JL-\d{14} selesai — Kembalian Rp\u00a0247\.501$/);
  expect(await salesCount()).toBe(before + 1);
});

async function editElsewhere(page: Page, name: string, change: (dialog: ReturnType<Page["getByRole"]>) => Promise<void>) {
  await page.getByPlaceholder("Cari nama atau SKU...").fill(name);
  await page.getByTestId("product-row").filter({ hasText: name }).getByRole("button", { name: `Edit ${name}` }).click();
  const dialog = page.getByRole("dialog");
  await change(dialog);
  await dialog.getByRole("button", { name: "Simpan", exact: true }).click();
  await expect(page.getByRole("status")).toHaveText("Produk berhasil disimpan");
}

test("a product renamed and repriced at another PC while a cart is open: the sale says so, then sells at the new price and name", async ({ app, page, browser }) => {
  await app.open("/kasir", { as: await owner() });
  const t = till(page);
  await t.ready();
  await t.scan("8996001600");
  await t.scan("8991001");
  await expect(page.getByTestId("cart-total")).toHaveText(money(6500));

  const other = await ownerElsewhere(browser, env, "/produk");
  try {
    await editElsewhere(other.page, AQUA.name, async (d) => {
      await d.getByLabel("Nama", { exact: true }).fill("Aqua Botol Baru");
      await d.getByLabel("Harga Jual Dasar", { exact: true }).fill("4500");
      await d.getByLabel("Jual 1", { exact: true }).fill("4500");
    });

    const before = await salesCount();
    await page.keyboard.press("F6");
    await expect(t.notice).toHaveText("Harga produk berubah, total diperbarui");
    await expect(t.line(0)).toContainText("Aqua Botol Baru");
    await expect(page.getByTestId("cart-total")).toHaveText(money(7000));
    expect(await salesCount()).toBe(before);

    // Cash in the dialog sees the new total, and so does the server.
    await page.keyboard.press("F5");
    const dialog = t.dialog("Pembayaran");
    await expect(dialog.getByTestId("payment-total")).toHaveText(money(7000));
    await dialog.getByLabel("Jumlah Bayar").fill("10000");
    await page.keyboard.press("Enter");
    await expect(t.notice).toHaveText(/^Transaksi JL-\d{14} selesai — Kembalian Rp\u00a03\.000$/);
    const sale = await storedSale(page);
    expect([sale.total, sale.change_amount]).toEqual([7000, 3000]);
    expect(sale.items.find((i) => i.product_name === "Aqua Botol Baru")?.unit_price).toBe(4500);

    // Switched off elsewhere: named, marked, never sold until the line goes.
    await t.scan("8996001600");
    await t.scan("8991001");
    await expect(t.lines).toHaveCount(2);
    await other.page.getByPlaceholder("Cari nama atau SKU...").fill("Aqua Botol Baru");
    other.page.once("dialog", (d) => void d.accept());
    await other.page.getByRole("button", { name: "Nonaktifkan Aqua Botol Baru" }).click();
    await expect(other.page.getByRole("status")).toHaveText(/^Produk dinonaktifkan/);

    const count = await salesCount();
    await page.keyboard.press("F6");
    await expect(t.notice).toHaveText("Produk tidak tersedia lagi: Aqua Botol Baru");
    await expect(t.line(0)).toHaveAttribute("data-unavailable", "");
    await page.keyboard.press("F6");
    await expect(t.notice).toHaveText("Produk tidak tersedia lagi: Aqua Botol Baru");
    expect(await salesCount()).toBe(count);
    await t.line(0).click();
    await page.keyboard.press("Delete");
    await expect(t.lines).toHaveCount(1);
    await page.keyboard.press("F6");
    await expect(t.notice).toHaveText(/^Transaksi JL-\d{14} selesai$/);
    expect(soldLines(await storedSale(page))).toEqual([`${shop.mie.name} pcs x1`]);
  } finally {
    await other.close();
  }
});
