// What a shop's staff wait for between screens, in Chromium against the real server and the
// built pages (another origin, as in the desktop window): a sidebar click until the sales list's
// answer is drawn, and /penjualan loaded afresh until its first row shows, each beside the bare
// GET /sales?page=1&limit=25 with the client's headers from the same page in the same run; and a
// screen's burst of 10 GETs beside one, with the preflight answers cached (Access-Control-Max-Age)
// and with a new URL each time (one preflight per request). Prints the medians side by side and
// no ratio: a click or a load draws a screen as well as the GET it waits for, and a burst is ten
// requests, not one, so none of them is the same work as what stands beside it. The list drawn
// must hold the invoices the bare GET answers, or the benchmark fails.
//
//   cd apps/desktop/web && npx playwright test screen_loads --project bench-ui   (bench/run.sh does)
//
// Uses the built pages (build/web-dist) and the server (build/bin/kelvarind-server), or
// KV_WEB_DIST and KV_SERVER_BIN; the sales are written with the sqlite3 program
// (scripts/install-deps.sh --bench).
import { benchShop, loggedInPage, median } from "../apps/desktop/web/e2e/support/benchPage";
import { expect, test, type Page } from "../apps/desktop/web/e2e/support/runner";

const SALES = 2_000;
const ROUNDS = 15;
// The list's answers count as fresh this long (the query cache's setting); a click after it asks again.
const STALE_MS = 5_000;

const SEED_SQL = `
BEGIN;
WITH RECURSIVE seq(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM seq WHERE i < ${SALES - 1})
INSERT INTO sales (id, invoice_no, subtotal, total, payment_method, payment_status, paid_amount, created_by, created_at)
SELECT printf('bench-sale-%05d', i), printf('JL-BENCH-%05d', i), 1500 + i, 1500 + i,
       CASE WHEN i % 3 = 0 THEN 'qris' ELSE 'tunai' END, 'paid', 1500 + i,
       (SELECT id FROM users WHERE username = 'admin'), datetime('now', printf('-%d minutes', i))
FROM seq;
COMMIT;
`;

const LIST_PATH = "/sales?page=1&limit=25";
// Ten reads of one screen's moment, as the dashboard and the header send them together.
const BURST = [
  "/reports/dashboard",
  "/reports/sales?page=1&limit=25",
  "/reports/purchases?page=1&limit=25",
  "/reports/expenses?page=1&limit=25",
  "/reports/stock?page=1&limit=25",
  "/reports/receivables?page=1&limit=25",
  "/reports/payables?page=1&limit=25",
  "/pending-sales",
  "/payment-methods",
  "/categories",
];

const shop = benchShop(SEED_SQL);

const ms = (n: number) => `${n.toFixed(1)} ms`;

/**
 * Times GETs from the page with the client's headers, each body parsed: `paths` all at once,
 * `fresh` adding a parameter never asked before to each (so each needs a preflight of its own).
 */
const timedGets = (page: Page, paths: string[], fresh = false) =>
  page.evaluate(
    async ({ base, token, paths, fresh }) => {
      const headers = { "Content-Type": "application/json", Authorization: `Bearer ${token}` };
      const stamp = `${Date.now()}${Math.random()}`.replace(".", "");
      const url = (p: string) => base + p + (fresh ? (p.includes("?") ? "&" : "?") + "_=" + stamp : "");
      const t0 = performance.now();
      const bodies = await Promise.all(paths.map(async (p) => (await fetch(url(p), { headers })).json()));
      const took = performance.now() - t0;
      (window as unknown as { __kvBodies: unknown[] }).__kvBodies = bodies;
      return took;
    },
    { base: shop.server.url, token: shop.owner.token, paths, fresh },
  );

/** The sales list drawn holds the invoices, in order, that the bare GET just made answered. */
const expectListAsBare = async (page: Page) => {
  const { shown, bare } = await page.evaluate(() => {
    const [list] = (window as unknown as { __kvBodies: { items: { invoice_no: string }[] }[] }).__kvBodies;
    const cells = Array.from(document.querySelectorAll("tbody tr td:first-child"));
    return { shown: cells.map((c) => c.textContent ?? ""), bare: list.items.map((i) => i.invoice_no) };
  });
  expect(bare.length, "the bare GET answered no sales").toBeGreaterThan(0);
  expect(shown, "the list drawn is not what the bare GET answers").toEqual(bare);
};

/**
 * Arms the page: resolves, on the page's clock, when the next answer of the sales list has been
 * drawn (the first frame after it arrived), measured from `from` ("click": the next click;
 * "start": the navigation's start).
 */
const armListDrawn = (page: Page, from: "click" | "start") =>
  page.evaluate((from) => {
    const w = window as unknown as { __kvDrawn: Promise<number> };
    let start = 0;
    if (from === "click") document.addEventListener("click", (e) => (start = e.timeStamp), { capture: true, once: true });
    w.__kvDrawn = new Promise<number>((resolve) => {
      const observer = new PerformanceObserver((list) => {
        if (!list.getEntries().some((e) => e.name.includes("/sales?page=1&limit=25"))) return;
        observer.disconnect();
        requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start)));
      });
      observer.observe({ type: "resource" });
    });
  }, from);
const listDrawn = (page: Page) => page.evaluate(() => (window as unknown as { __kvDrawn: Promise<number> }).__kvDrawn);

test("screens: sidebar click and cold list load against the bare GET; a burst with and without cached preflights", async ({ browser }) => {
  test.setTimeout(600_000);
  const page = await loggedInPage(browser, { api: shop.server.url, web: shop.web.url }, shop.owner);
  await page.goto(shop.web.url + "/produk");
  await expect(page.getByRole("link", { name: "Penjualan" })).toBeVisible({ timeout: 30_000 });
  const firstRow = page.getByRole("row").filter({ hasText: "JL-BENCH-00000" });

  // Sidebar: from the product screen to the sales list, once the list's last answer is stale.
  const click: number[] = [];
  const bareList: number[] = [];
  for (let r = -1; r < ROUNDS; r++) {
    await page.getByRole("link", { name: "Produk" }).click();
    await page.waitForTimeout(STALE_MS + 200);
    await armListDrawn(page, "click");
    await page.getByRole("link", { name: "Penjualan" }).click();
    const t = await listDrawn(page);
    await expect(firstRow).toBeVisible();
    const bare = await timedGets(page, [LIST_PATH]);
    await expectListAsBare(page);
    if (r >= 0) {
      click.push(t);
      bareList.push(bare);
    }
  }

  // Cold list load: /penjualan loaded again from the address, as at a start of the program (the
  // pages and the preflight answers the browser already holds stay).
  const load: number[] = [];
  const bareLoad: number[] = [];
  await page.addInitScript(() => {
    const w = window as unknown as { __kvDrawn: Promise<number> };
    w.__kvDrawn = new Promise<number>((resolve) => {
      const observer = new PerformanceObserver((list) => {
        if (!list.getEntries().some((e) => e.name.includes("/sales?page=1&limit=25"))) return;
        observer.disconnect();
        requestAnimationFrame(() => setTimeout(() => resolve(performance.now())));
      });
      observer.observe({ type: "resource" });
    });
  });
  for (let r = -1; r < ROUNDS; r++) {
    await page.goto(shop.web.url + "/kelvarind-brand.png");
    await page.goto(shop.web.url + "/penjualan");
    const t = await listDrawn(page);
    await expect(firstRow).toBeVisible();
    const bare = await timedGets(page, [LIST_PATH]);
    await expectListAsBare(page);
    if (r >= 0) {
      load.push(t);
      bareLoad.push(bare);
    }
  }

  // A burst of ten beside one, preflights cached (each URL asked before) and not (new URLs).
  const one: number[] = [];
  const burst: number[] = [];
  const oneFresh: number[] = [];
  const burstFresh: number[] = [];
  await timedGets(page, BURST);
  for (let r = 0; r < ROUNDS; r++) {
    one.push(await timedGets(page, [BURST[1]]));
    burst.push(await timedGets(page, BURST));
    oneFresh.push(await timedGets(page, [BURST[1]], true));
    burstFresh.push(await timedGets(page, BURST, true));
  }
  await page.context().close();

  const [c, bl, l, bd] = [median(click), median(bareList), median(load), median(bareLoad)];
  const [o, b, of, bf] = [median(one), median(burst), median(oneFresh), median(burstFresh)];
  console.log(`screens on ${SALES} sales, medians of ${ROUNDS} rounds:`);
  console.log(`  sidebar click to the sales list drawn ${ms(c)}; beside it, the bare GET ${ms(bl)}`);
  console.log(`  /penjualan loaded to its first row ${ms(l)}; beside it, the bare GET ${ms(bd)}`);
  console.log(`  burst of 10 GETs, preflights cached ${ms(b)}; one GET ${ms(o)}`);
  console.log(`  burst of 10 GETs, a preflight each ${ms(bf)}; one GET ${ms(of)}`);
});
