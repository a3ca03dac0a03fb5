// A 10,000-row sales report exported as CSV from the reports screen (click to "CSV ... berhasil
// diunduh"), beside the bare fetch of the same 100 pages of 100 rows that the export asks,
// one after another from the same page in the same run. Prints medians and their ratio; the
// file must hold the invoices the bare pages answer, or the benchmark fails.
//
//   cd apps/desktop/web && npx playwright test report_csv_export --project=bench-ui
//
// Uses the built pages (build/web-dist) and the server (build/bin/kelvarind-server), or
// KV_WEB_DIST and KV_SERVER_BIN; the sales are written with the sqlite3 program
// (scripts/install-deps.sh --bench).
import { readFileSync } from "node:fs";
import { benchShop, browserPage, median } from "../apps/desktop/web/e2e/support/benchPage";
import { ratioGoal } from "./goal";
import { expect, test, type Page } from "../apps/desktop/web/e2e/support/runner";

const SALES = 10_000;
const ROUNDS = 7;

// Sales of the last ten minutes, one customer in ten with a name the CSV must quote.
const SEED_SQL = `
BEGIN;
INSERT INTO customers (id, name) VALUES ('bench-customer', 'Toko Maju, Jaya');
WITH RECURSIVE seq(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM seq WHERE i < ${SALES - 1})
INSERT INTO sales (id, invoice_no, customer_id, subtotal, total, payment_method, payment_status, paid_amount, created_by, created_at)
SELECT printf('bench-sale-%05d', i), printf('JL-BENCH-%05d', i), CASE WHEN i % 10 = 0 THEN 'bench-customer' END,
       1500 + i, 1500 + i, CASE WHEN i % 3 = 0 THEN 'qris' ELSE 'tunai' END, 'paid', 1500 + i,
       (SELECT id FROM users WHERE username = 'admin'), datetime('now', printf('-%d seconds', i % 600))
FROM seq;
COMMIT;
`;

const shop = benchShop(SEED_SQL);


/** The export's 100 requests, bare: the same URLs and headers, each body parsed. */
const barePages = (page: Page, base: string) =>
  page.evaluate(
    async ({ base, token }) => {
      const t0 = performance.now();
      const invoices: string[] = [];
      for (let p = 1; p <= 100; p++) {
        const reply = await fetch(`${base}&page=${p}&limit=100`, { headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}` } });
        for (const item of ((await reply.json()) as { items: { invoice_no: string }[] }).items) invoices.push(item.invoice_no);
      }
      return { ms: performance.now() - t0, rows: invoices.length, invoices };
    },
    { base, token: shop.owner.token },
  );

/** From the click on "Export CSV" until the message names the downloaded file, on the page's clock. */
const exportCsv = (page: Page) =>
  page.evaluate(
    () =>
      new Promise<number>((resolve) => {
        const button = Array.from(document.querySelectorAll("button")).find((b) => b.textContent === "Export CSV")!;
        const done = () => /CSV laporan-penjualan-.* berhasil diunduh/.test(document.body.textContent ?? "");
        // The last round's message goes first, then this one's comes.
        let cleared = !done();
        const observer = new MutationObserver(() => {
          if (!cleared) cleared = !done();
          else if (done()) {
            observer.disconnect();
            resolve(performance.now() - t0);
          }
        });
        observer.observe(document.body, { subtree: true, childList: true, characterData: true });
        const t0 = performance.now();
        button.click();
      }),
  );

test("report CSV export of 10,000 rows against fetching its 100 pages", async ({ browser }) => {
  test.setTimeout(600_000);
  const page = await browserPage(browser, { api: shop.server.url, web: shop.web.url }, shop.owner);
  await page.goto(shop.web.url + "/laporan/penjualan");
  await expect(page.getByTestId("report-pager")).toHaveText(/dari 10000$/, { timeout: 30_000 });
  const now = new Date();
  const pad = (n: number) => String(n).padStart(2, "0");
  const from = `${now.getFullYear()}-${pad(now.getMonth() + 1)}-01`;
  const to = `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
  const base = `${shop.server.url}/reports/sales?date_from=${from}&date_to=${to}`;

  const exports: number[] = [];
  const bare: number[] = [];
  // A first round warms up.
  for (let r = -1; r < ROUNDS; r++) {
    const fetched = await barePages(page, base);
    expect(fetched.rows).toBe(SALES);
    const download = page.waitForEvent("download");
    const ms = await exportCsv(page);
    // The file holds the invoices the bare pages answered, each once.
    const file = await (await download).path();
    const inFile = (readFileSync(file, "utf8").match(/JL-BENCH-\d{5}/g) ?? []).sort();
    expect(inFile, "the CSV does not hold the invoices of the bare pages").toEqual([...fetched.invoices].sort());
    if (r >= 0) {
      bare.push(fetched.ms);
      exports.push(ms);
    }
  }
  await page.context().close();

  const [e, b] = [median(exports), median(bare)];
  console.log(
    `report CSV export of ${SALES} rows, median of ${ROUNDS}: export ${e.toFixed(0)} ms, ` +
      `bare 100 pages ${b.toFixed(0)} ms, ratio ${(e / b).toFixed(2)}`,
  );
  ratioGoal(`CSV export of ${SALES} rows / bare 100 pages`, `${e.toFixed(0)} ms against ${b.toFixed(0)} ms`, e / b, 1.5);
});
