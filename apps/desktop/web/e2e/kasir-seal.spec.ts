import type { Page, Request } from "@playwright/test";
import { startApiServer } from "./support/apiServer";
import { kelvarind } from "./support/harness";
import { BLUETOOTH, every, Scanner, WINDOW_SPLIT, WIRED } from "./support/scanner";
import { SeedApi } from "./support/seed";
import { cartLines, money, saleOfKey, salesCount as salesCountOf, seedTillShop, soldLines, storedSale as storedSaleOf, till } from "./tillShop";

// The sale is the cart the cashier closed: F6 seals it, the scans after go into the next cart,
// whatever the server does meanwhile; scans into the payment dialog at any scanner's speed are
// scans, never the cash paid; the amount keeps what the cashier means.
const unit = (unit_name: string, conversion_factor: number, price_sell: number, barcode: string) => ({
  unit_name,
  conversion_factor,
  price_sell,
  barcode,
  is_base: conversion_factor === 1,
  is_default_sale: conversion_factor === 1,
});
const good = (name: string, price: number, units: ReturnType<typeof unit>[], more: Record<string, unknown> = {}) => ({
  product_type: "barang",
  name,
  base_unit_name: units[0].unit_name,
  price_sell: price,
  price_buy_base: price / 2,
  stock_base: 5000,
  units,
  ...more,
});
const C = {
  gula: "8996001234567",
  gulaShop: "250001",
  indomie: "8994000000019",
  aquaBtl: "8992000000011",
  aquaDus: "8992000000028",
  minyakPcs: "8993000000010",
  minyakDus: "8993000000027",
  hapusDus: "8997000000024",
  segel: (n: number) => `89950000000${n}1`,
};
const GOODS = [
  good("Gula Segel", 15500, [unit("pcs", 1, 15500, C.gula)], { sku: C.gulaShop }),
  good("Indomie Segel", 3100, [unit("pcs", 1, 3100, C.indomie)]),
  good("Aqua Segel", 4000, [unit("btl", 1, 4000, C.aquaBtl), unit("dus", 12, 45000, C.aquaDus)]),
  good("Minyak Segel", 25000, [unit("pcs", 1, 25000, C.minyakPcs), unit("dus", 12, 290000, C.minyakDus)]),
  good("Minyak Hapus", 20000, [unit("pcs", 1, 20000, "8997000000017"), unit("dus", 12, 230000, C.hapusDus)]),
  ...[1, 2, 3, 4, 5, 6].map((n) => good(`Segel 0${n}`, 1000 * n, [unit("pcs", 1, 1000 * n, C.segel(n))])),
];

const { test, env, expect } = kelvarind(async (e) => {
  await seedTillShop(e, {}, GOODS);
});
const owner = () => env.api.owner();
const storedSale = (page: Page) => storedSaleOf(env, page);
const salesCount = () => salesCountOf(env);
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
const SOLD = /^Transaksi JL-\d{14} selesai/;
const IN_DOUBT = "Penyimpanan gagal menulis ke disk; penjualan ini mungkin sudah tersimpan. Periksa Daftar Penjualan setelah program dibuka lagi sebelum mengulang.";
const RESEND_SAFE = "Kirim ulang aman: dengan kunci ini penjualan tercatat sekali saja.";

/** Waits for the notice of a sale after the one `before` named; its invoice number. */
async function soldAfter(page: Page, before: string | null = null): Promise<string> {
  let invoice = "";
  await expect
    .poll(
      async () => {
        const text = (await till(page).notice.allTextContents()).join("");
        invoice = SOLD.test(text) ? (/JL-\d{14}/.exec(text)?.[0] ?? "") : "";
        return invoice !== "" && invoice !== before;
      },
      { timeout: 60_000 },
    )
    .toBe(true);
  return invoice;
}

const isSale = (r: Request) => r.method() === "POST" && new URL(r.url()).pathname === "/sales";

async function productOf(barcode: string) {
  const [p] = await env.api.as<{ id: string; name: string; units: { id: string; unit_name: string; conversion_factor: number; price_sell: number; barcode: string }[] }[]>(
    await owner(),
    "GET",
    `/products?barcode=${barcode}`,
  );
  return p;
}

async function open(app: { open: (path: string, o: object) => Promise<void> }, page: Page) {
  await app.open("/kasir", { as: await owner() });
  await till(page).ready();
  return { t: till(page), scanner: await Scanner.of(page, WIRED) };
}

test("a slow server: scans, F6, the next customer's scans: each sale is exactly its own cart", async ({ app, page }) => {
  test.setTimeout(180_000);
  let slowMs = 0;
  // The sale is held until the test has seen it wait: on a busy machine the scans alone can take
  // longer than a slow answer.
  let release = () => {};
  let held: Promise<void> | null = null;
  await page.route(
    (url) => url.pathname === "/sales" || (url.pathname === "/products" && url.searchParams.has("barcode")),
    async (route) => {
      if (slowMs) await sleep(slowMs);
      if (held && route.request().method() === "POST") await held;
      await route.continue().catch(() => undefined);
    },
  );
  const keys = new Set<string>();
  page.on("request", (r) => {
    if (isSale(r)) keys.add(r.headers()["idempotency-key"] ?? "");
  });
  const { t, scanner } = await open(app, page);
  const before = await salesCount();
  for (const code of [C.gula, C.indomie, C.aquaBtl]) await scanner.scan(code);
  await expect(t.lines).toHaveCount(3);

  // A busy server PC: two more scans queue, F6, and the next customer's goods at once.
  slowMs = 700;
  held = new Promise((resolve) => (release = resolve));
  await scanner.scan(C.segel(1));
  await scanner.scan(C.segel(2));
  await page.keyboard.press("F6");
  await scanner.scan(C.aquaDus);
  await scanner.scan(C.minyakDus);
  await expect(page.getByTestId("sale-state")).toContainText("Menyimpan penjualan…");
  await expect(page.getByTestId("sale-state")).toContainText("2 scan untuk pelanggan berikutnya");
  held = null;
  release();
  const one = await soldAfter(page);
  const first = await storedSale(page);
  expect(soldLines(first)).toEqual(["Aqua Segel btl x1", "Gula Segel pcs x1", "Indomie Segel pcs x1", "Segel 01 pcs x1", "Segel 02 pcs x1"]);
  expect(first.total).toBe(15500 + 3100 + 4000 + 1000 + 2000);
  await expect.poll(() => cartLines(page), { timeout: 30_000 }).toEqual(["Aqua Segel dus x1", "Minyak Segel dus x1"]);
  slowMs = 0;
  await page.keyboard.press("F6");
  await soldAfter(page, one);
  expect(soldLines(await storedSale(page))).toEqual(["Aqua Segel dus x1", "Minyak Segel dus x1"]);

  // A healthy server: six scans, F6, six more at once.
  for (const n of [1, 2, 3, 4, 5, 6]) await scanner.scan(C.segel(n));
  await page.keyboard.press("F6");
  for (const n of [6, 5, 4, 3, 2, 1]) await scanner.scan(C.segel(n));
  // Found by its key: on a busy machine typing the next six can outlast the sale's notice.
  await expect.poll(() => salesCount(), { timeout: 60_000 }).toBe(before + 3);
  const third = await saleOfKey(env, [...keys][2]);
  expect([third.items.length, third.total]).toEqual([6, 21000]);
  await expect.poll(() => cartLines(page)).toEqual([6, 5, 4, 3, 2, 1].map((n) => `Segel 0${n} pcs x1`));
  expect(await salesCount()).toBe(before + 3);
});

test("F6 while the server is stopped: the till says so, and sends the sale once, with one key, when it is back", async ({ app, page }) => {
  test.setTimeout(180_000);
  const keys: string[] = [];
  page.on("request", (r) => {
    if (isSale(r)) keys.push(r.headers()["idempotency-key"] ?? "");
  });
  const { t, scanner } = await open(app, page);
  const before = await salesCount();
  for (const code of [C.gula, C.indomie, C.aquaBtl]) await scanner.scan(code);
  await expect(t.lines).toHaveCount(3);

  const port = Number(new URL(env.server.url).port);
  await env.server.stop();
  await page.keyboard.press("F6");
  await expect(page.getByTestId("sale-state")).toContainText("server tidak menjawab", { timeout: 30_000 });
  // The next customer's scans wait behind the sale; the cart it sells cannot change.
  await scanner.scan(C.segel(3));
  await scanner.scan(C.segel(4));
  await expect(page.getByTestId("scan-queue")).toHaveAttribute("data-held", "2");
  await expect(t.qty(0)).toBeDisabled();
  env.server = await startApiServer({ dataDir: env.server.dataDir, port });
  env.api = new SeedApi(env.server.url);

  await expect(t.notice).toHaveText(SOLD, { timeout: 60_000 });
  expect(soldLines(await storedSale(page))).toEqual(["Aqua Segel btl x1", "Gula Segel pcs x1", "Indomie Segel pcs x1"]);
  await expect.poll(() => cartLines(page), { timeout: 30_000 }).toEqual(["Segel 03 pcs x1", "Segel 04 pcs x1"]);
  expect(await salesCount()).toBe(before + 1);
  expect(keys.length).toBeGreaterThan(1);
  expect(new Set(keys).size).toBe(1);
  expect(keys[0]).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
});

test("codes into the payment dialog at every scanner's speed join the cart; an unknown one is an amount, asked before it is paid", async ({ app, page }) => {
  test.setTimeout(120_000);
  const { t, scanner } = await open(app, page);
  await scanner.scan(C.indomie);
  await expect(t.lines).toHaveCount(1);
  await page.keyboard.press("F5");
  const dialog = t.dialog("Pembayaran");
  const amount = dialog.getByLabel("Jumlah Bayar");
  await expect(amount).toBeFocused();
  await expect(amount).toHaveValue("3100");

  let total = 3100;
  for (const [code, speed, price] of [
    [C.gulaShop, every(35), 15500],
    [C.gulaShop, every(50), 15500],
    [C.gula, BLUETOOTH, 15500],
    [C.aquaDus, WINDOW_SPLIT, 45000],
    [C.aquaBtl, WIRED, 4000],
  ] as const) {
    await scanner.scan(code, speed);
    // The shop's own code of six digits is no whole number of Rp 100: nobody's cash, the product.
    total += price;
    await expect(dialog.getByTestId("payment-total")).toHaveText(money(total));
    // Still the total, selected: the next key replaces it.
    await expect(amount).toHaveValue(String(total));
    expect(await amount.evaluate((f: HTMLInputElement) => [f.selectionStart, f.selectionEnd])).toEqual([0, String(total).length]);
  }
  expect(await cartLines(page)).toEqual(["Indomie Segel pcs x1", "Gula Segel pcs x3", "Aqua Segel dus x1", "Aqua Segel btl x1"]);

  // No product's code, from a slow scanner: an amount, whose change asks for a second Enter.
  const before = await salesCount();
  await scanner.scan("89912345", every(50));
  await expect(dialog.getByTestId("big-change")).toContainText(money(89912345 - total));
  expect(await salesCount()).toBe(before);
  await amount.fill("100000");
  await page.keyboard.press("Enter");
  await expect(t.notice).toContainText("Kembalian " + money(100000 - total));
  const sale = await storedSale(page);
  expect([sale.total, sale.paid_amount]).toEqual([total, 100000]);
});

test("a slow scan in the unit choice or the shortcut list joins the cart and presses nothing", async ({ app, page }) => {
  const { t, scanner } = await open(app, page);
  await page.keyboard.press("F1");
  await scanner.scan(C.indomie, BLUETOOTH);
  await expect(t.lines).toHaveCount(1);
  await expect(t.dialog("Shortcut Keyboard")).toBeVisible();
  await page.keyboard.press("F1");

  // A name with two units asks for one; a slow scan meanwhile waits and chooses nothing.
  await t.scan("Minyak Segel");
  const units = t.dialog("Pilih satuan — Minyak Segel");
  await expect(units).toBeVisible();
  await units.getByRole("button", { name: /dus/ }).focus();
  await scanner.scan(C.aquaBtl, BLUETOOTH);
  await expect(units).toBeVisible();
  expect(await cartLines(page)).toEqual(["Indomie Segel pcs x1"]);
  await units.getByRole("button", { name: /pcs/ }).click();
  await expect.poll(() => cartLines(page)).toEqual(["Indomie Segel pcs x1", "Minyak Segel pcs x1", "Aqua Segel btl x1"]);
});

test("the total moved by another till while the amount is focused: it follows the total, and 20000 typed is 20000", async ({ app, page }) => {
  let hold = true;
  let waiting: (() => void)[] = [];
  await page.route(
    (url) => url.pathname === "/products" && url.searchParams.has("ids"),
    async (route) => {
      if (hold) await new Promise<void>((resolve) => waiting.push(resolve));
      await route.continue().catch(() => undefined);
    },
  );
  const { t, scanner } = await open(app, page);
  await scanner.scan(C.indomie);
  await scanner.scan(C.indomie);
  await expect(t.qty(0)).toHaveValue("2");
  const p = await productOf(C.indomie);
  const priced = (price: number) => ({
    name: p.name,
    product_type: "barang",
    base_unit_name: "pcs",
    price_sell: price,
    price_buy_base: 1550,
    units: [{ ...p.units[0], price_sell: price, is_base: true, is_default_sale: true }],
  });
  try {
    await page.keyboard.press("F5");
    const dialog = t.dialog("Pembayaran");
    const amount = dialog.getByLabel("Jumlah Bayar");
    await expect(amount).toHaveValue("6200");
    // The dialog's own read of the cart's prices lands after the price changed elsewhere.
    await expect.poll(() => waiting.length).toBeGreaterThan(0);
    await env.api.as(await owner(), "PUT", `/products/${p.id}`, priced(3500));
    hold = false;
    for (const resolve of waiting) resolve();
    waiting = [];
    await expect(t.notice).toHaveText("Harga produk berubah, total diperbarui");
    await expect(dialog.getByTestId("payment-total")).toHaveText(money(7000));
    await expect(amount).toHaveValue("7000");
    await expect(amount).toBeFocused();
    await page.keyboard.type("20000", { delay: 120 });
    await expect(amount).toHaveValue("20000");
    await expect(dialog.getByTestId("amount-box")).toHaveText("Uang Kembali" + money(13000));
    await page.keyboard.press("Enter");
    await expect(t.notice).toHaveText(/^Transaksi JL-\d{14} selesai — Kembalian Rp\u00a013\.000$/);
    const sale = await storedSale(page);
    expect([sale.total, sale.paid_amount, sale.change_amount]).toEqual([7000, 20000, 13000]);
  } finally {
    await env.api.as(await owner(), "PUT", `/products/${p.id}`, priced(3100));
  }
});

test("a quantity typed and left at once, by Tab or by a click, is the line's quantity and the sale's", async ({ app, page }) => {
  const { t, scanner } = await open(app, page);
  await scanner.scan(C.indomie);
  await expect(t.lines).toHaveCount(1);
  const title = (await page.getByRole("heading", { name: "Keranjang" }).boundingBox())!;
  for (const [typed, leave] of [
    ["20", () => page.keyboard.press("Tab")],
    ["35", () => page.mouse.click(title.x + 5, title.y + 5)],
  ] as const) {
    await t.qty(0).click();
    // As fast as the keys go, and left at once: the scanner reader still holds the last key.
    await page.keyboard.type(typed);
    await leave();
    await expect(t.qty(0)).toHaveValue(typed);
    await expect(t.subtotalOf(0)).toHaveText(money(3100 * Number(typed)));
  }
  await page.keyboard.press("F6");
  await expect(t.notice).toHaveText(SOLD);
  expect(soldLines(await storedSale(page))).toEqual(["Indomie Segel pcs x35"]);
});

test("a name matching several products opens the search on them", async ({ app, page }) => {
  const { t } = await open(app, page);
  await t.scan("Segel 0");
  await expect(t.search).toHaveValue("Segel 0");
  // Said, if at all, with the text coming back: not a code that was not found.
  expect(await page.getByText("Barcode tidak ditemukan").count()).toBe(0);
  await expect(page.getByTestId("product-card")).toHaveCount(6);
  await expect(t.lines).toHaveCount(0);
});

test("a line whose unit alone went away elsewhere is named with its unit, and sells in another", async ({ app, page }) => {
  const { t, scanner } = await open(app, page);
  await scanner.scan(C.hapusDus);
  await expect(t.lines).toHaveCount(1);
  const p = await productOf(C.hapusDus);
  const dus = p.units.find((u) => u.unit_name === "dus")!;
  await env.api.as(await owner(), "DELETE", `/products/${p.id}/units/${dus.id}`);
  const before = await salesCount();
  await page.keyboard.press("F6");
  await expect(t.notice).toHaveText("Satuan tidak tersedia lagi: Minyak Hapus (dus)");
  await expect(t.line(0)).toHaveAttribute("data-unavailable", "");
  expect(await salesCount()).toBe(before);
  await expect(t.line(0)).toContainText("Satuan dus tidak tersedia");
  // Taken out, the pcs scanned instead: that sells.
  await t.line(0).click();
  await page.keyboard.press("Delete");
  await scanner.scan("8997000000017");
  await expect(t.lines).toHaveCount(1);
  await page.keyboard.press("F6");
  await expect(t.notice).toHaveText(SOLD);
  expect(soldLines(await storedSale(page))).toEqual(["Minyak Hapus pcs x1"]);
});

test("an answer that the sale may be stored: said as such, the cart kept with its key, sent again with that key", async ({ app, page }) => {
  const keys: string[] = [];
  let doubt = true;
  await page.route(
    (url) => url.pathname === "/sales",
    async (route) => {
      if (!isSale(route.request())) return route.continue();
      keys.push(route.request().headers()["idempotency-key"] ?? "");
      if (!doubt) return route.continue();
      doubt = false;
      await route.fulfill({ status: 503, contentType: "text/plain; charset=utf-8", headers: { "Access-Control-Allow-Origin": "*" }, body: IN_DOUBT });
    },
  );
  const { t, scanner } = await open(app, page);
  const before = await salesCount();
  await scanner.scan(C.gula);
  await expect(t.lines).toHaveCount(1);
  await page.keyboard.press("F6");
  const alert = page.getByTestId("sale-in-doubt");
  await expect(alert).toContainText(RESEND_SAFE);
  // The storage bar above the screen says the same of a resend.
  const bar = page.getByRole("alert").filter({ hasText: "Penyimpanan gagal menulis ke disk; penjualan ini mungkin sudah tersimpan." });
  await expect(bar).toContainText(RESEND_SAFE);
  await expect(bar).not.toContainText("sebelum mengulang");
  await expect(t.lines).toHaveCount(1);
  expect(await salesCount()).toBe(before);
  // The next customer's scan waits; the kept cart takes nothing.
  await scanner.scan(C.indomie);
  await expect(page.getByTestId("scan-queue")).toHaveAttribute("data-held", "1");
  expect(await cartLines(page)).toEqual(["Gula Segel pcs x1"]);

  await page.keyboard.press("F6");
  await expect(t.notice).toHaveText(SOLD);
  await expect(alert).toHaveCount(0);
  // Stored: the bar's word of a sale in doubt goes with the box.
  await expect(bar).toHaveCount(0);
  expect(soldLines(await storedSale(page))).toEqual(["Gula Segel pcs x1"]);
  expect(await salesCount()).toBe(before + 1);
  expect(keys).toHaveLength(2);
  expect(keys[1]).toBe(keys[0]);
  await expect.poll(() => cartLines(page)).toEqual(["Indomie Segel pcs x1"]);
});

// The server answers a key it already stored with that sale.
test("an answer lost after the sale was stored: sent again with its key, it is one sale", async ({ app, page }) => {
  const keys: string[] = [];
  let lose = true;
  await page.route(
    (url) => url.pathname === "/sales",
    async (route) => {
      if (!isSale(route.request())) return route.continue();
      keys.push(route.request().headers()["idempotency-key"] ?? "");
      if (!lose) return route.continue();
      lose = false;
      // The server stores the sale; its answer never reaches the till.
      await route.fetch();
      await route.abort("connectionreset");
    },
  );
  const { t, scanner } = await open(app, page);
  const before = await salesCount();
  for (const code of [C.gula, C.indomie]) await scanner.scan(code);
  await expect(t.lines).toHaveCount(2);
  await page.keyboard.press("F6");
  await expect(t.notice).toHaveText(SOLD, { timeout: 30_000 });
  await expect(t.lines).toHaveCount(0);
  expect(keys).toHaveLength(2);
  expect(keys[1]).toBe(keys[0]);
  expect(await salesCount()).toBe(before + 1);
  expect(soldLines(await storedSale(page))).toEqual(["Gula Segel pcs x1", "Indomie Segel pcs x1"]);
});

test("one request a sale on every path: F6, the payment dialog, a parked cart taken back", async ({ app, page }) => {
  const { t, scanner } = await open(app, page);
  const api = new URL(env.server.url).origin;
  const inFlight = new Set<Request>();
  page.on("request", (r) => r.url().startsWith(api) && inFlight.add(r));
  page.on("requestfinished", (r) => inFlight.delete(r));
  page.on("requestfailed", (r) => inFlight.delete(r));
  // What the page asked of the server from the key to the sale's notice.
  await page.evaluate(() => {
    performance.setResourceTimingBufferSize(100_000);
    const w = window as unknown as { pressedAt?: number; noticeAt?: number };
    window.addEventListener("keydown", (e) => ["F6", "Enter"].includes(e.key) && e.isTrusted && (w.pressedAt = e.timeStamp), { capture: true });
    new MutationObserver(() => {
      if (/selesai/.test(document.querySelector('[role="status"]')?.textContent ?? "") && w.noticeAt === undefined) w.noticeAt = performance.now();
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  const asked = async (press: () => Promise<void>) => {
    await expect.poll(() => inFlight.size).toBe(0);
    await page.evaluate(() => {
      const w = window as unknown as { pressedAt?: number; noticeAt?: number };
      w.pressedAt = w.noticeAt = undefined;
    });
    const before = (await t.notice.allTextContents()).join("");
    await press();
    await soldAfter(page, /JL-\d{14}/.exec(before)?.[0] ?? null);
    const paths = await page.evaluate(() => {
      const w = window as unknown as { pressedAt: number; noticeAt: number };
      return (performance.getEntriesByType("resource") as PerformanceResourceTiming[])
        .filter((e) => e.startTime >= w.pressedAt && e.startTime <= w.noticeAt && e.initiatorType === "fetch")
        .map((e) => new URL(e.name).pathname);
    });
    // The frame's own polls may land at any moment; they are no part of the sale.
    return paths.filter((p) => p !== "/health" && p !== "/pending-sales");
  };

  await scanner.scan(C.gula);
  await scanner.scan(C.indomie);
  await expect(t.lines).toHaveCount(2);
  expect(await asked(() => page.keyboard.press("F6"))).toEqual(["/sales"]);

  await scanner.scan(C.aquaBtl);
  await expect(t.lines).toHaveCount(1);
  await page.keyboard.press("F5");
  await expect(t.dialog("Pembayaran").getByLabel("Jumlah Bayar")).toBeFocused();
  expect(await asked(() => page.keyboard.press("Enter"))).toEqual(["/sales"]);

  await scanner.scan(C.minyakPcs);
  await expect(t.lines).toHaveCount(1);
  await page.keyboard.press("F3");
  await expect(t.notice).toHaveText("Pending tersimpan — siap layani pelanggan berikutnya");
  await page.keyboard.press("F4");
  await t.dialog("Pending / Parkir").getByRole("button", { name: "Ambil" }).first().click();
  await expect(t.notice).toHaveText("Pending dimuat ke keranjang");
  expect(await asked(() => page.keyboard.press("F6"))).toEqual(["/sales"]);
  expect(soldLines(await storedSale(page))).toEqual(["Minyak Segel pcs x1"]);
});
