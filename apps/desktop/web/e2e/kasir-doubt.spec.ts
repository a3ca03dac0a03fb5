import type { Page, Request, Route } from "@playwright/test";
import { startApiServer } from "./support/apiServer";
import { serverWithFailingLog, shimBuilt } from "./support/diskFault";
import { kelvarind } from "./support/harness";
import { Scanner, WIRED } from "./support/scanner";
import { SeedApi, type Credentials } from "./support/seed";
import { cartLines, goodWithBarcode as good, saleOfKey, salesCount as salesCountOf, seedTillShop, soldLines, storedSale as storedSaleOf, till, type StoredSale } from "./tillShop";

// A sale the server may have stored is never lost by the till: its cart and key wait on the PC
// (through a reload and a restart) until the server says whether the key holds a sale; sending it
// again is one sale at most, and emptying it asks the server first. A sale the PC cannot keep is
// said at once. A kept sale is its cashier's: sent at that cashier's login, taken over by another
// only on an explicit yes, which the sale records.
const C = { gula: "8996201234567", mie: "8994200000019" };
let budi: Credentials;
let ani: Credentials;

const { test, env, expect } = kelvarind(async (e) => {
  await seedTillShop(e, {}, [good("Gula Ragu", 15500, C.gula), good("Mie Ragu", 3100, C.mie)]);
  budi = await e.api.createUser("kasir", { username: "budi", name: "Budi" });
  ani = await e.api.createUser("kasir", { username: "ani", name: "Ani" });
});
const storedSale = (page: Page) => storedSaleOf(env, page);
const salesCount = () => salesCountOf(env);
const IN_DOUBT = "Penyimpanan gagal menulis ke disk; penjualan ini mungkin sudah tersimpan. Periksa Daftar Penjualan setelah program dibuka lagi sebelum mengulang.";
/** What the storage bar says of the till's sale in doubt: as its box does, a resend is safe. */
const KEPT_IN_DOUBT =
  "Penyimpanan gagal menulis ke disk; penjualan ini mungkin sudah tersimpan. Keranjang dan kuncinya menunggu di kasir sampai server menjawab. Kirim ulang aman: dengan kunci ini penjualan tercatat sekali saja.";
const UNKEPT = "Penjualan ini tidak dapat disimpan di PC ini — jangan muat ulang atau tutup halaman sampai server menjawab";
const DROP_NONE = "Server tidak menyimpan penjualan ini. Kosongkan keranjang? Barang dan uangnya tidak akan tercatat.";
const DROP_UNKNOWN =
  "Server belum bisa memastikan apakah penjualan ini tersimpan. Bila dikosongkan dan ternyata belum tersimpan, barang dan uangnya tidak akan tercatat. Kosongkan keranjang?";
const RESTORED = /^Penjualan sebelum halaman dimuat ulang: Transaksi JL-\d{14} selesai/;
const SOLD = /^Transaksi JL-\d{14} selesai/;

const isSale = (r: Request) => r.method() === "POST" && new URL(r.url()).pathname === "/sales";
const inDoubt = (route: Route) =>
  route.fulfill({ status: 503, contentType: "text/plain; charset=utf-8", headers: { "Access-Control-Allow-Origin": "*" }, body: IN_DOUBT });
const keptEntries = (page: Page) => page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith("kelvarind_kasir_sale:")).length);

/** The till with `codes` in its cart, as the owner or `who`; the keys each sale was sent with are collected. */
async function cart(app: { open: (path: string, o: object) => Promise<void> }, page: Page, codes: string[], who?: Credentials) {
  const keys: string[] = [];
  page.on("request", (r) => {
    if (isSale(r)) keys.push(r.headers()["idempotency-key"] ?? "");
  });
  await app.open("/kasir", { as: who ? await env.api.login(who) : await env.api.owner() });
  const t = till(page);
  await t.ready();
  const scanner = await Scanner.of(page, WIRED);
  for (const code of codes) await scanner.scan(code);
  await expect(t.lines).toHaveCount(codes.length);
  return { t, keys, box: page.getByTestId("sale-in-doubt") };
}

test("a sale in doubt: the box says resending is safe and what to do, clear of the storage bar and the search field at 1366x768", async ({ app, page }) => {
  await page.setViewportSize({ width: 1366, height: 768 });
  await page.route((url) => url.pathname === "/sales", (route) => (isSale(route.request()) ? inDoubt(route) : route.continue()));
  const { t, box } = await cart(app, page, [C.gula]);
  await page.keyboard.press("F6");
  await expect(box).toContainText("Keranjang dan kuncinya disimpan di PC ini sampai server menjawab");
  await expect(box).toContainText("Kirim ulang aman: dengan kunci ini penjualan tercatat sekali saja.");
  await expect(box).toContainText("tutup lalu buka lagi program Kelvarind di PC server, lalu Kirim ulang; keranjang ini menunggu di sini.");
  const bar = page.getByRole("alert").filter({ hasText: KEPT_IN_DOUBT });
  await expect(bar).toBeVisible();
  const [b, r, s] = await Promise.all([box.boundingBox(), bar.boundingBox(), t.search.boundingBox()]);
  const apart = (x: typeof b, y: typeof b) => !!x && !!y && (x.y >= y.y + y.height || y.y >= x.y + x.height || x.x >= y.x + y.width || y.x >= x.x + x.width);
  expect([apart(b, r), apart(b, s)]).toEqual([true, true]);
  await expect(box.getByRole("button")).toHaveText(["Kirim ulang (F6)", "Kosongkan (F12)"]);
});

test("a reload while a sale waits in doubt brings its cart back and sends it again with its key; the till says how it ended", async ({ app, page }) => {
  let doubt = true;
  await page.route(
    (url) => url.pathname === "/sales",
    (route) => {
      if (!isSale(route.request()) || !doubt) return route.continue();
      doubt = false;
      return inDoubt(route);
    },
  );
  const before = await salesCount();
  const { t, keys, box } = await cart(app, page, [C.gula, C.mie]);
  await page.keyboard.press("F6");
  await expect(box).toBeVisible();
  await page.reload();
  await expect(page.getByTestId("restored-sale")).toHaveText(RESTORED, { timeout: 30_000 });
  await expect(t.lines).toHaveCount(0);
  await expect(box).toHaveCount(0);
  expect(keys).toHaveLength(2);
  expect(keys[1]).toBe(keys[0]);
  expect(await salesCount()).toBe(before + 1);
  expect(await keptEntries(page)).toBe(0);
});

test("the server stores the sale but the page is reloaded before its answer: sent again with its key after the reload, it is one sale, and said", async ({ app, page }) => {
  let first = true;
  let reloaded = () => {};
  const reloading = new Promise<void>((resolve) => (reloaded = resolve));
  await page.route(
    (url) => url.pathname === "/sales",
    async (route) => {
      if (!isSale(route.request()) || !first) return route.continue();
      first = false;
      // Stored by the server; its answer never comes back to this page.
      await route.fetch();
      await reloading;
      await route.abort().catch(() => undefined);
    },
  );
  const before = await salesCount();
  const { keys } = await cart(app, page, [C.gula]);
  await page.keyboard.press("F6");
  await expect.poll(() => salesCount()).toBe(before + 1);
  await page.reload();
  reloaded();
  await expect(page.getByTestId("restored-sale")).toHaveText(RESTORED, { timeout: 30_000 });
  expect(await salesCount()).toBe(before + 1);
  expect(new Set(keys).size).toBe(1);
  expect(keys.length).toBeGreaterThan(1);
});

test("emptying a sale in doubt asks the server: a sale it holds is told as sold without a question; one it does not is emptied only on a yes that says what is lost", async ({ app, page }) => {
  let store = true;
  await page.route(
    (url) => url.pathname === "/sales",
    async (route) => {
      if (!isSale(route.request())) return route.continue();
      // The first sale is stored and answered in doubt; the second is not stored at all.
      if (store) {
        store = false;
        await route.fetch();
      }
      return inDoubt(route);
    },
  );
  const questions: string[] = [];
  let accept = false;
  page.on("dialog", (d) => {
    questions.push(d.message());
    void (accept ? d.accept() : d.dismiss());
  });
  const before = await salesCount();
  const { t, box } = await cart(app, page, [C.gula]);
  await page.keyboard.press("F6");
  await expect(box).toBeVisible();
  await page.keyboard.press("F12");
  await expect(t.notice).toHaveText(SOLD);
  await expect(box).toHaveCount(0);
  expect(questions).toEqual([]);
  expect(soldLines(await storedSale(page))).toEqual(["Gula Ragu pcs x1"]);
  expect(await salesCount()).toBe(before + 1);

  const scanner = await Scanner.of(page, WIRED);
  await scanner.scan(C.mie);
  await expect(t.lines).toHaveCount(1);
  await page.keyboard.press("F6");
  await expect(box).toBeVisible();
  await page.keyboard.press("F12");
  await expect.poll(() => questions).toEqual([DROP_NONE]);
  // Refused: the cart and its key stay.
  await expect(box).toBeVisible();
  expect([await cartLines(page), await keptEntries(page)]).toEqual([["Mie Ragu pcs x1"], 1]);
  accept = true;
  await box.getByRole("button", { name: "Kosongkan (F12)" }).click();
  await expect(t.lines).toHaveCount(0);
  await expect(box).toHaveCount(0);
  expect(questions).toEqual([DROP_NONE, DROP_NONE]);
  expect([await salesCount(), await keptEntries(page)]).toEqual([before + 1, 0]);
});

test("the log's sync fails under F6: the cart waits through Kosongkan refused, a reload and a restart, and is stored once", async ({ app, page }) => {
  test.skip(!(await shimBuilt()), "the disk fault shim is built with the tests");
  test.setTimeout(180_000);
  const port = Number(new URL(env.server.url).port);
  const dataDir = env.server.dataDir;
  await env.server.stop();
  const failing = await serverWithFailingLog(dataDir, port);
  env.server = failing.server;
  env.api = new SeedApi(env.server.url);
  const plainServer = async () => {
    await env.server.stop();
    env.server = await startApiServer({ dataDir, port });
    env.api = new SeedApi(env.server.url);
  };
  let restarted = false;
  try {
    const questions: string[] = [];
    page.on("dialog", (d) => {
      questions.push(d.message());
      void d.dismiss();
    });
    const before = await salesCount();
    const { t, keys, box } = await cart(app, page, [C.gula, C.mie]);
    await failing.arm();
    await page.keyboard.press("F6");
    await expect(box).toBeVisible({ timeout: 30_000 });
    await expect(page.getByRole("alert").filter({ hasText: KEPT_IN_DOUBT })).toBeVisible();
    // The server cannot say before its next start: the question says what emptying would lose.
    await page.keyboard.press("F12");
    await expect.poll(() => questions).toEqual([DROP_UNKNOWN]);
    await expect(box).toBeVisible();
    // A reload: the cart is back and sent again; the same process still cannot say.
    await page.reload();
    await expect(box).toBeVisible({ timeout: 30_000 });
    expect(await cartLines(page)).toEqual(["Gula Ragu pcs x1", "Mie Ragu pcs x1"]);
    // The program on the server PC started again, then the window.
    await plainServer();
    restarted = true;
    await page.reload();
    await expect(page.getByTestId("restored-sale")).toHaveText(RESTORED, { timeout: 60_000 });
    await expect(t.lines).toHaveCount(0);
    expect(new Set(keys).size).toBe(1);
    expect(await salesCount()).toBe(before + 1);
    const owner = await env.api.owner();
    const keyed = await env.api.as<{ total: number; items: { id: string }[] }>(owner, "GET", `/sales?idempotency_key=${keys[0]}`);
    expect(keyed.total).toBe(1);
    const sale = await env.api.as<StoredSale>(owner, "GET", `/sales/${keyed.items[0].id}`);
    expect(soldLines(sale)).toEqual(["Gula Ragu pcs x1", "Mie Ragu pcs x1"]);
  } finally {
    // The next flows of this file sell on a plain server.
    if (!restarted) await plainServer();
  }
});

test("a sale the PC's storage is too full to keep is said at once, while the server cannot be reached, and is still sent with its key until it answers", async ({ app, page }) => {
  let reachable = false;
  await page.route(
    (url) => url.pathname === "/sales",
    (route) => (isSale(route.request()) && !reachable ? route.abort("connectionrefused") : route.continue()),
  );
  const before = await salesCount();
  const { t, keys } = await cart(app, page, [C.mie]);
  // Other data of this origin fills the storage to its quota.
  await page.evaluate(() => {
    let chunk = "x".repeat(1 << 20);
    for (let i = 0; chunk.length; i++) {
      try {
        localStorage.setItem(`lain:${i}`, chunk);
      } catch {
        chunk = chunk.slice(0, chunk.length >> 1);
      }
    }
  });
  await page.keyboard.press("F6");
  const unkept = page.getByTestId("sale-unkept");
  await expect(unkept).toHaveText(UNKEPT);
  await expect(page.getByTestId("sale-state")).toContainText("server tidak menjawab");
  expect(await keptEntries(page)).toBe(0);
  reachable = true;
  await expect(t.notice).toHaveText(SOLD, { timeout: 60_000 });
  await expect(unkept).toHaveCount(0);
  expect(soldLines(await storedSale(page))).toEqual(["Mie Ragu pcs x1"]);
  expect(await salesCount()).toBe(before + 1);
  expect(keys.length).toBeGreaterThan(1);
  expect(new Set(keys).size).toBe(1);
});

type Made = StoredSale & { created_by_name: string; taken_over_from_name: string | null };

test("a sale kept through a reload with the server stopped is its cashier's: the login page says whose it is, another cashier's login sends nothing, its cashier's sends it", async ({ app, page }) => {
  test.setTimeout(180_000);
  const { t, keys } = await cart(app, page, [C.mie], budi);
  const before = await salesCount();
  const port = Number(new URL(env.server.url).port);
  const dataDir = env.server.dataDir;
  await env.server.stop();
  await page.keyboard.press("F6");
  await expect(page.getByTestId("sale-state")).toContainText("server tidak menjawab", { timeout: 30_000 });
  expect(await keptEntries(page)).toBe(1);

  // The session cannot be checked: the login page, which says whose sale waits and why.
  await page.reload();
  const state = page.getByTestId("login-pc-state");
  await expect(state).toHaveText("Penjualan Budi menunggu di PC ini; server belum bisa dihubungi", { timeout: 30_000 });
  env.server = await startApiServer({ dataDir, port });
  env.api = new SeedApi(env.server.url);
  await expect(state).toHaveText("Penjualan Budi menunggu di PC ini; masuk sebagai Budi untuk mengirimnya", { timeout: 30_000 });

  // Another cashier sees it and for whom; nothing is sent.
  const sent = keys.length;
  await app.login(ani.username, ani.password);
  await expect(page.getByTestId("sale-waiting")).toContainText("Penjualan Budi menunggu di PC ini (Rp\u00a03.100).");
  await expect(page.getByTestId("product-card").first()).toBeVisible();
  expect([keys.length, await salesCount(), await keptEntries(page)]).toEqual([sent, before, 1]);
  await page.getByTitle("Keluar").click();

  await app.login(budi.username, budi.password);
  await expect(page.getByTestId("restored-sale")).toHaveText(RESTORED, { timeout: 30_000 });
  await expect(t.lines).toHaveCount(0);
  expect([await salesCount(), await keptEntries(page), new Set(keys).size]).toEqual([before + 1, 0, 1]);
  const sale = (await saleOfKey(env, keys[0])) as Made;
  expect([sale.created_by_name, sale.taken_over_from_name, soldLines(sale)]).toEqual(["Budi", null, ["Mie Ragu pcs x1"]]);
});

test("another cashier takes a kept sale over only on an explicit yes: it is sent under its key as that cashier and records whose it was", async ({ app, page }) => {
  let reachable = false;
  await page.route(
    (url) => url.pathname === "/sales",
    (route) => (isSale(route.request()) && !reachable ? route.abort("connectionrefused") : route.continue()),
  );
  const questions: string[] = [];
  let accept = false;
  page.on("dialog", (d) => {
    questions.push(d.message());
    void (accept ? d.accept() : d.dismiss());
  });
  const { keys } = await cart(app, page, [C.gula, C.mie], budi);
  const before = await salesCount();
  await page.keyboard.press("F6");
  await expect(page.getByTestId("sale-state")).toContainText("server tidak menjawab", { timeout: 30_000 });
  await page.getByTitle("Keluar").click();
  await app.login(ani.username, ani.password);
  const waiting = page.getByTestId("sale-waiting");
  await expect(waiting).toContainText("Penjualan Budi menunggu di PC ini (Rp\u00a018.600).");
  // Budi's cart is in its box, not in Ani's cart to be sold again under a new key.
  await expect(page.getByTestId("cart-line")).toHaveCount(0);
  reachable = true;
  const TAKE_OVER = "Penjualan Budi akan dikirim atas nama Ani dan tercatat diambil alih dari Budi. Lanjutkan?";
  await waiting.getByRole("button", { name: "Ambil alih" }).click();
  await expect.poll(() => questions).toEqual([TAKE_OVER]);
  expect(await salesCount()).toBe(before);
  accept = true;
  await waiting.getByRole("button", { name: "Ambil alih" }).click();
  await expect(page.getByTestId("restored-sale")).toHaveText(RESTORED, { timeout: 30_000 });
  await expect(waiting).toHaveCount(0);
  expect([questions, await salesCount(), await keptEntries(page), new Set(keys).size]).toEqual([[TAKE_OVER, TAKE_OVER], before + 1, 0, 1]);
  const sale = (await saleOfKey(env, keys[0])) as Made;
  expect([sale.created_by_name, sale.taken_over_from_name, soldLines(sale)]).toEqual(["Ani", "Budi", ["Gula Ragu pcs x1", "Mie Ragu pcs x1"]]);
});
