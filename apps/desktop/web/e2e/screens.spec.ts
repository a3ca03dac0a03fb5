import type { Page } from "@playwright/test";
import { REPORT_IDS } from "../src/lib/report-ids";
import { kelvarind, type App } from "./support/harness";
import { lowContrastTexts, sidewaysScrollers, TILL_VIEWPORT } from "./support/screenCheck";
import { money, seedTillShop, till, type TillShop } from "./tillShop";

// Every screen as a till of 1366x768 shows it, in both themes: nothing scrolls sideways and
// every text can be read. Then the till's keys and notices, and the setup wizard's way back.
let shop: TillShop;
const { test, env, expect } = kelvarind(async (e) => {
  shop = await seedTillShop(e, {}, [
    // Figures in the hundreds of millions in the stock movements' value columns.
    { name: "Semen Uji 50 kg", product_type: "barang", base_unit_name: "sak", price_sell: 72000, price_buy_base: 65000, stock_base: 5000 },
  ]);
  const owner = await e.api.owner();
  // Enough long category names to need several rows of chips.
  for (let i = 1; i <= 18; i++) await e.api.as(owner, "POST", "/categories", { name: `Kategori Uji Panjang ${String(i).padStart(2, "0")}`, for_type: "barang" });
  // A stock text of two units on a card: 9 dus 20 botol.
  await e.api.as(owner, "POST", "/products", {
    name: "Galon Isi Ulang Uji",
    product_type: "barang",
    base_unit_name: "botol",
    price_sell: 4000,
    price_buy_base: 3000,
    stock_base: 236,
    units: [
      { unit_name: "botol", conversion_factor: 1, price_sell: 4000, is_base: true, is_default_sale: true },
      { unit_name: "dus", conversion_factor: 24, price_sell: 90000, is_base: false, is_default_sale: false },
    ],
  });
  for (const product of [shop.mie, shop.beras, shop.minyak]) {
    await e.api.as(owner, "POST", "/sales", { items: [{ product_id: product.id, qty: 3 }], payment_method: "tunai", paid_amount: 1_000_000 });
  }
  await e.api.as(owner, "POST", "/stock-adjustments", { product_id: shop.minyak.id, qty_after: 990, reason: "rusak", note: "botol pecah saat dipindahkan ke rak depan" });
});

test.use({ viewport: TILL_VIEWPORT });

// The shop here keeps tax off, so the tax report sends back to the catalogue.
const REPORTS = REPORT_IDS.filter((id) => id !== "pajak");
const SCREENS = ["/kasir", "/penjualan", "/produk", "/master", "/piutang", "/hutang", "/pembelian", "/laporan", "/pengeluaran", "/pengaturan"];

/** The screen once its data has come: no "Memuat..." left. */
async function settled(page: Page) {
  await expect(page.getByRole("navigation")).toBeVisible();
  await expect(page.getByText(/^Memuat/)).toHaveCount(0, { timeout: 60_000 });
}

/** What is wrong on the screen as it stands, by name. */
async function faults(page: Page, where: string): Promise<string[]> {
  const out = (await sidewaysScrollers(page)).map((s) => `${where}: scrolls sideways: ${s}`);
  for (const t of await lowContrastTexts(page)) out.push(`${where}: "${t.text}" ${t.ratio}:1 < ${t.needed}:1 (${t.color} on ${t.background})`);
  return out;
}

/** The screen, then each of its tabs. */
async function walk(app: App, path: string, theme: string): Promise<string[]> {
  const page = app.page;
  await page.goto(app.url(path));
  await settled(page);
  const found = await faults(page, path);
  // For a person to look at afterwards.
  await page.screenshot({ path: test.info().outputPath(`${path.slice(1)}-${theme}.png`) });
  const tabs = page.getByRole("tab");
  for (let i = 0, n = await tabs.count(); i < n; i++) {
    const tab = tabs.nth(i);
    const name = (await tab.textContent())?.trim() ?? String(i);
    await tab.click();
    await settled(page);
    found.push(...(await faults(page, `${path} [${name}]`)));
  }
  return found;
}

for (const dark of [false, true]) {
  const theme = dark ? "dark" : "light";
  test.describe(`${theme} theme`, () => {
    test.describe.configure({ timeout: 180_000 });
    const storage: Record<string, string> = dark ? { kelvarind_dark: "1" } : {};

    test(`every screen fits 1366 px and reads at 4.5:1 (${theme})`, async ({ app, page }) => {
      await app.open("/kasir", { as: await env.api.owner(), storage });
      await settled(page);
      const found: string[] = [];
      for (const path of SCREENS) found.push(...(await walk(app, path, theme)));
      expect(found).toEqual([]);
    });

    test(`every report fits 1366 px and reads at 4.5:1 (${theme})`, async ({ app, page }) => {
      await app.open("/laporan", { as: await env.api.owner(), storage });
      const found: string[] = [];
      for (const id of REPORTS) {
        await page.goto(app.url(`/laporan/${id}`));
        await settled(page);
        found.push(...(await faults(page, `/laporan/${id}`)));
        if (id === "mutasi-stok") await page.screenshot({ path: test.info().outputPath(`mutasi-stok-${theme}.png`) });
      }
      expect(found).toEqual([]);
    });

    test(`the login and the setup wizard read at 4.5:1 (${theme})`, async ({ app, page }) => {
      await app.open("/login", { storage });
      await expect(page.getByText("Masuk ke akun Anda")).toBeVisible();
      const found = await faults(page, "/login");
      await page.evaluate(() => localStorage.removeItem("kelvarind_setup_complete"));
      await page.goto(app.url("/"));
      await expect(page.getByText("Selamat Datang di Kelvarind")).toBeVisible();
      found.push(...(await faults(page, "wizard")));
      expect(found).toEqual([]);
    });
  });
}

test("the till at 1366x768: every category chip in reach, card stock texts whole", async ({ app, page }) => {
  await app.open("/kasir", { as: await env.api.owner() });
  await settled(page);
  const chips = page.getByTestId("filter-chips").getByRole("button");
  const categories = await env.api.as<{ name: string; is_active?: boolean }[]>(await env.api.owner(), "GET", "/categories");
  const chipped = categories.filter((c) => c.is_active !== false && !["barang", "jasa"].includes(c.name.toLowerCase()));
  await expect(chips).toHaveCount(3 + chipped.length);
  const box = (await page.getByTestId("filter-chips").boundingBox())!;
  for (const chip of await chips.all()) {
    await chip.scrollIntoViewIfNeeded();
    const b = (await chip.boundingBox())!;
    expect(b.x).toBeGreaterThanOrEqual(box.x - 1);
    expect(b.x + b.width).toBeLessThanOrEqual(box.x + box.width + 1);
  }
  await page.getByLabel("Cari produk").fill("Galon Isi Ulang Uji");
  const stock = page.getByTestId("product-card").filter({ hasText: "Galon Isi Ulang Uji" }).getByTestId("card-stock");
  await expect(stock).toHaveText("9 dus 20 botol");
  // Whole: not cut with an ellipsis, not wider than its box.
  expect(await stock.evaluate((el) => el.scrollWidth <= el.clientWidth && getComputedStyle(el).textOverflow !== "ellipsis")).toBe(true);
  await page.screenshot({ path: test.info().outputPath("kasir-1366.png") });
});

test("Delete in the search field edits the text; with the field empty it removes the cart line", async ({ app, page }) => {
  await app.open("/kasir", { as: await env.api.owner() });
  const t = till(page);
  await t.scan("8991001");
  await expect(t.lines).toHaveCount(1);
  await t.scan("899-TIDAK-ADA");
  await expect(t.notice).toHaveText("Barcode tidak ditemukan: 899-TIDAK-ADA");
  await t.search.focus();
  await expect(t.search).toHaveValue("899-TIDAK-ADA");
  await page.keyboard.press("Control+A");
  await page.keyboard.press("Delete");
  await expect(t.search).toHaveValue("");
  await expect(t.lines).toHaveCount(1);
  await t.search.fill("89");
  await page.keyboard.press("Backspace");
  await page.keyboard.press("Delete"); // at the end of "8": nothing after it
  await expect(t.search).toHaveValue("8");
  await expect(t.lines).toHaveCount(1);
  await page.keyboard.press("Backspace");
  await page.keyboard.press("Delete");
  await expect(t.lines).toHaveCount(0);
});

test("a failed print keeps the change figure in sight and leaves the pay buttons uncovered", async ({ app, bridge, page }) => {
  bridge.fail("print_receipt", "Cetak gagal: printer offline");
  await app.open("/kasir", { as: await env.api.owner() });
  const t = till(page);
  await t.scan("8991001");
  await expect(t.lines).toHaveCount(1);
  await page.keyboard.press("F5");
  const dialog = t.dialog("Pembayaran");
  await dialog.getByLabel("Jumlah Bayar").fill("10000");
  await page.keyboard.press("Enter");
  const failure = page.getByRole("alert").filter({ hasText: "Struk tidak dapat dicetak" });
  await expect(failure).toHaveText("Struk tidak dapat dicetak — lihat di Daftar Penjualan");
  await expect(t.notice).toHaveText(new RegExp(`^Transaksi JL-\\d{14} selesai — Kembalian ${money(7500)}$`));
  // Read at once, in the page: the sale's notice keeps to its own time.
  const overlaps = await page.evaluate(() => {
    const boxes = Array.from(document.querySelectorAll('[role="status"], [role="alert"]')).map((e) => e.getBoundingClientRect());
    const names = [/^Bayar \(F5\)/, /^Tunai Cepat/, /^Parkir/, /^Ambil Pending/];
    const buttons = Array.from(document.querySelectorAll("button")).filter((b) => names.some((n) => n.test(b.textContent ?? "")));
    const meet = (a: DOMRect, b: DOMRect) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    return { notices: boxes.length, buttons: buttons.length, covered: buttons.filter((b) => boxes.some((n) => meet(n, b.getBoundingClientRect()))).map((b) => b.textContent) };
  });
  expect(overlaps).toEqual({ notices: 2, buttons: 4, covered: [] });
  await page.screenshot({ path: test.info().outputPath("print-failure-1366.png") });
});

test("a pembelian user's pages send nothing the role may not read for 30 s", async ({ app, page }) => {
  test.setTimeout(180_000);
  const buyer = await env.api.createUser("pembelian");
  const problems: string[] = [];
  page.on("console", (m) => {
    if (m.type() === "error" || m.type() === "warning") problems.push(m.text());
  });
  page.on("response", (r) => {
    if (r.status() >= 400) problems.push(`${r.status()} ${new URL(r.url()).pathname}`);
  });
  await app.open("/pembelian", { as: await env.api.login(buyer) });
  await settled(page);
  // The parked-cart poll runs every 10 s: three rounds of it.
  await page.waitForTimeout(30_000);
  expect(problems).toEqual([]);
});

test("the wizard: an unreachable Client address, then back to Standalone, and setup finishes", async ({ app, bridge, page }) => {
  await app.open("/", { setupComplete: false });
  await page.getByText("Client", { exact: true }).click();
  await page.getByLabel("Alamat Server (IP:Port)").fill("http://127.0.0.1:9");
  await page.getByRole("button", { name: "Tes" }).click();
  await expect(page.getByText("Tidak dapat terhubung ke server", { exact: true })).toBeVisible();

  await page.getByText("Standalone", { exact: true }).click();
  await expect(page.getByText(/Tidak dapat terhubung/)).toHaveCount(0);
  await page.getByText("Server", { exact: true }).click();
  await page.getByText("Client", { exact: true }).click();
  await expect(page.getByLabel("Alamat Server (IP:Port)")).toHaveValue("http://127.0.0.1:9");
  await page.getByText("Standalone", { exact: true }).click();
  await page.getByRole("button", { name: "Lanjutkan" }).click();
  await app.expectAt("/login");
  expect(bridge.callsOf("save_client_config")).toEqual([{ deployMode: "standalone", serverUrl: null }]);
});

test("the login shows no contact the installation did not set, and the one it sets", async ({ app, page }) => {
  await app.open("/login");
  await expect(page.getByRole("contentinfo")).toHaveText("Kelvarind");
  await expect(page.getByRole("link")).toHaveCount(0);

  // As a server started with KELVARIND_SUPPORT_LINE answers.
  await page.route("**/settings", async (route) => {
    const reply = await route.fetch();
    await route.fulfill({ response: reply, json: { ...(await reply.json()), support_line: "Bantuan: 0813-1111-2222" } });
  });
  await page.reload();
  await expect(page.getByTestId("support-line")).toHaveText("Bantuan: 0813-1111-2222");
});
