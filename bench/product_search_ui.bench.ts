// The product screen's search on a 50,000-product shop: a keystroke in the search field until
// the new page of 25 is in the table, beside the bare GET /products?page=1&limit=25&search= that
// the page sends, fetched from the same page in the same run. Prints medians and their ratio.
//
//   cd apps/desktop/web && npx playwright test --project bench-ui
//
// Uses the built pages (build/web-dist) and the server (build/bin/kelvarind-server), or
// KV_WEB_DIST and KV_SERVER_BIN; the shop is written with the sqlite3 program
// (scripts/install-deps.sh --bench).
import { expect, test, type Page } from "../apps/desktop/web/e2e/support/runner";
import { benchShop, loggedInPage, median } from "../apps/desktop/web/e2e/support/benchPage";
import { ratioGoal } from "./goal";

const PRODUCTS = 50_000;
const ROUNDS = 20;

// Names "Barang 00000".."Barang 49999" in scrambled order (7919 is prime to 50,000), each with
// a base unit, a box of 24 and two price tiers, as a grown shop has them.
const SEED_SQL = `
BEGIN;
WITH RECURSIVE seq(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM seq WHERE i < ${PRODUCTS - 1})
INSERT INTO products (id, name, sku, product_type, base_unit_name, price_buy_base, price_sell,
                      stock_base, min_stock_base)
SELECT printf('00000000-0000-4000-8000-%012d', i), printf('Barang %05d', (i * 7919) % ${PRODUCTS}),
       printf('BNC-%05d', i), 'barang', 'pcs', 1000, 1500, 100, CASE WHEN i % 10 = 0 THEN 120 ELSE 0 END
FROM seq;
INSERT INTO product_units (id, product_id, unit_name, conversion_factor, barcode, price_sell, is_base, is_default_sale)
SELECT p.id || '-1', p.id, 'pcs', 1, '899' || substr(p.id, -9), 1500, 1, 1 FROM products p WHERE p.sku LIKE 'BNC-%';
INSERT INTO product_units (id, product_id, unit_name, conversion_factor, barcode, price_sell, is_base, is_default_sale)
SELECT p.id || '-2', p.id, 'dus', 24, '898' || substr(p.id, -9), 34000, 0, 0 FROM products p WHERE p.sku LIKE 'BNC-%';
INSERT INTO price_tiers (id, product_id, min_qty, price_per_base_unit, sort_order)
SELECT p.id || '-t1', p.id, 10, 1400, 0 FROM products p WHERE p.sku LIKE 'BNC-%';
INSERT INTO price_tiers (id, product_id, min_qty, price_per_base_unit, sort_order)
SELECT p.id || '-t2', p.id, 50, 1350, 1 FROM products p WHERE p.sku LIKE 'BNC-%';
COMMIT;
`;

const shop = benchShop(SEED_SQL);


interface Expected {
  url: string;
  first: string;
  total: number;
}

/** What the page will ask and show for a search text; untimed. */
async function expected(search: string): Promise<Expected> {
  const path = "/products?" + new URLSearchParams({ page: "1", limit: "25", search }).toString();
  const reply = await shop.api.as<{ items: { name: string }[]; total: number }>(shop.owner, "GET", path);
  return { url: shop.server.url + path, first: reply.items[0]?.name ?? "", total: reply.total };
}

/** Resolves (in the page) once the table shows this first row and total: ms from the last keydown. */
async function armWatch(page: Page, e: Expected): Promise<void> {
  await page.evaluate(({ first, total }) => {
    const w = window as unknown as { __kvKey: number; __kvShown: Promise<number> };
    w.__kvShown = new Promise<number>((resolve) => {
      const shown = () =>
        document.querySelector('[data-testid="product-row"] .font-medium')?.textContent === first &&
        (document.body.textContent ?? "").includes(`dari ${total} produk`);
      const observer = new MutationObserver(() => {
        if (!shown()) return;
        observer.disconnect();
        resolve(performance.now() - w.__kvKey);
      });
      observer.observe(document.body, { subtree: true, childList: true, characterData: true });
    });
  }, e);
}

const shownAfterKey = (page: Page) => page.evaluate(() => (window as unknown as { __kvShown: Promise<number> }).__kvShown);

/** The bare request from the same page: the same URL and headers, up to the parsed body. */
const bareFetch = (page: Page, e: Expected) =>
  page.evaluate(
    async ({ url, token }) => {
      const t0 = performance.now();
      const reply = await fetch(url, { headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}` } });
      const body = (await reply.json()) as { items: { name: string }[]; total: number };
      return { ms: performance.now() - t0, first: body.items[0]?.name ?? "", total: body.total };
    },
    { url: e.url, token: shop.owner.token },
  );

test("product list: search keystroke to the new page against the bare GET", async ({ browser }) => {
  test.setTimeout(600_000);
  const page = await loggedInPage(browser, { api: shop.server.url, web: shop.web.url }, shop.owner, { width: 1400, height: 900 });
  const all = await expected("");
  await page.goto(shop.web.url + "/produk");
  await expect(page.getByText(`dari ${all.total} produk`)).toBeVisible({ timeout: 30_000 });
  await page.evaluate(() => {
    const w = window as unknown as { __kvKey: number };
    document.addEventListener("keydown", (e) => (w.__kvKey = e.timeStamp), true);
  });
  const field = page.getByPlaceholder("Cari nama atau SKU...");

  const ui: number[] = [];
  const bare: number[] = [];
  // Round r types "Barang " and its own two leading digits, so no timed text repeats and none is
  // answered from the page's cache; a first round warms up.
  for (let r = -1; r < ROUNDS; r++) {
    const lead = String(r < 0 ? 49 : r + 10).padStart(2, "0");
    const digits = lead + String(Math.floor(Math.random() * 100)).padStart(2, "0");
    const texts = [1, 2, 3].map((n) => "Barang " + digits.slice(0, n + 1));
    const wants = await Promise.all(texts.map(expected));
    const start = await expected("Barang " + digits[0]);
    await field.fill("Barang " + digits[0]);
    await expect(page.getByText(`dari ${start.total} produk`)).toBeVisible();

    const times: number[] = [];
    for (let k = 0; k < 3; k++) {
      await armWatch(page, wants[k]);
      await field.press(digits[k + 1]);
      times.push(await shownAfterKey(page));
    }
    // The bare GET answers the first row and total the page showed for the same text.
    const bareTimes: number[] = [];
    for (const want of wants) {
      const got = await bareFetch(page, want);
      expect({ first: got.first, total: got.total }, `the bare GET for ${want.url}`).toEqual({ first: want.first, total: want.total });
      bareTimes.push(got.ms);
    }
    if (r >= 0) {
      ui.push(...times);
      bare.push(...bareTimes);
    }
  }
  await page.context().close();

  const [u, b] = [median(ui), median(bare)];
  console.log(
    `product search on ${PRODUCTS} products, median of ${ui.length}: keystroke to new page ${u.toFixed(1)} ms, ` +
      `bare GET ${b.toFixed(1)} ms, ratio ${(u / b).toFixed(2)}`,
  );
  ratioGoal("keystroke to new page / bare GET", `${u.toFixed(1)} ms against ${b.toFixed(1)} ms`, u / b, 1.5);
});
