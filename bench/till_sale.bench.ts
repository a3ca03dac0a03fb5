// A sale at one till, in Debian's Chromium against the real server and the built pages, on each
// road a sale takes: F6 (quick cash) from the cart, the confirming Enter of the payment dialog,
// and F6 on a parked cart taken back. Each from its key's keydown to the frame that shows the
// sale's notice, beside a bare POST /sales of the same cart (the same lines, payment, till total
// and headers, a key of its own) fetched from the same page in the same run, the two taking
// turns. Prints medians, their ratio and one KV-GOAL line a road: the notice at most one frame
// (16.7 ms) after the bare request.
//
//   cd apps/desktop/web && npx playwright test till_sale --project bench-ui   (bench/run.sh does)
//
// KV_SERVER_BIN and KV_WEB_DIST name the server and the pages; KV_BENCH_VERBOSE=1 splits each
// sale's time.
import { startApiServer, type ApiServer } from "../apps/desktop/web/e2e/support/apiServer";
import { loggedInPage, median } from "../apps/desktop/web/e2e/support/benchPage";
import { expect, test, type Page } from "../apps/desktop/web/e2e/support/runner";
import { SeedApi, type Session } from "../apps/desktop/web/e2e/support/seed";
import { startStaticServer } from "../apps/desktop/web/e2e/support/staticServer";
import { goalLine } from "./goal";

const LINES = 5;
const WARM_UP = 3;
const ROUNDS = 25;
const FRAME_MS = 1000 / 60;

const ms = (n: number) => `${n.toFixed(1)} ms`;

interface Good {
  id: string;
  unitId: string;
  barcode: string;
  price: number;
}

interface Probe {
  pressedAt?: number;
  /** When the notice was in the page, before its frame. */
  mutatedAt?: number;
  /** -1 while the frame after the notice is awaited. */
  shownAt?: number;
}

/** Five goods of 1..5 thousand with stock for every round; their layers open at the restart. */
async function seed(server: ApiServer): Promise<{ server: ApiServer; goods: Good[] }> {
  let api = new SeedApi(server.url);
  await api.completeSetup("Toko Bench");
  const owner = await api.owner();
  const barcodes: string[] = [];
  for (let i = 1; i <= LINES; i++) {
    const barcode = `8997000${i}`;
    barcodes.push(barcode);
    const price = 1000 * i;
    await api.as(owner, "POST", "/products", {
      product_type: "barang",
      name: `Bench ${i}`,
      base_unit_name: "pcs",
      price_sell: price,
      price_buy_base: price / 2,
      stock_base: 100_000,
      units: [{ unit_name: "pcs", conversion_factor: 1, price_sell: price, barcode, is_base: true, is_default_sale: true }],
    });
  }
  await server.stop();
  server = await startApiServer({ dataDir: server.dataDir });
  api = new SeedApi(server.url);
  const session = await api.owner();
  const goods: Good[] = [];
  for (const barcode of barcodes) {
    const [p] = await api.as<{ id: string; price_sell: number; units: { id: string }[] }[]>(session, "GET", `/products?barcode=${barcode}`);
    goods.push({ id: p.id, unitId: p.units[0].id, barcode, price: p.price_sell });
  }
  return { server, goods };
}

/** The cart at the till, scanned in through the search field; resolves once every line is in. */
async function fillCart(page: Page, goods: Good[]) {
  const search = page.getByLabel("Cari produk");
  for (const g of goods) {
    await search.fill(g.barcode);
    await search.press("Enter");
  }
  await expect(page.getByTestId("cart-line")).toHaveCount(goods.length, { timeout: 30_000 });
  await expect(page.getByTestId("scan-queue")).toHaveAttribute("data-waiting", "0");
}

/** Waits until the page has no request to the server under way for a quarter second. */
async function settled(page: Page, inFlight: Set<unknown>) {
  for (let quiet = 0; quiet < 5; ) {
    await page.waitForTimeout(50);
    quiet = inFlight.size === 0 ? quiet + 1 : 0;
  }
}

interface Road {
  name: string;
  /** From an empty cart to the moment before the key: the cart filled and the sale one key away. */
  ready(page: Page, goods: Good[], inFlight: Set<unknown>): Promise<void>;
  key: "F6" | "Enter";
}

const ROADS: Road[] = [
  {
    name: "F6 from the cart",
    key: "F6",
    async ready(page, goods) {
      await fillCart(page, goods);
    },
  },
  {
    name: "the payment dialog's Enter",
    key: "Enter",
    async ready(page, goods) {
      await fillCart(page, goods);
      await page.keyboard.press("F5");
      await expect(page.getByRole("dialog").getByLabel("Jumlah Bayar")).toBeFocused();
    },
  },
  {
    name: "F6 on a parked cart taken back",
    key: "F6",
    async ready(page, goods, inFlight) {
      await fillCart(page, goods);
      await page.keyboard.press("F3");
      await expect(page.getByTestId("cart-line")).toHaveCount(0);
      await settled(page, inFlight);
      await page.keyboard.press("F4");
      await page.getByRole("dialog").getByRole("button", { name: "Ambil" }).first().click();
      await expect(page.getByTestId("cart-line")).toHaveCount(goods.length);
    },
  },
];

test("till: each road of a sale to its notice beside a bare POST /sales of the same cart", async ({ browser }) => {
  test.setTimeout(900_000);
  const seeded = await seed(await startApiServer());
  const server = seeded.server;
  const web = await startStaticServer();
  try {
    const session: Session = await new SeedApi(server.url).owner();
    const page = await loggedInPage(browser, { api: server.url, web: web.url }, session);
    const inFlight = new Set<unknown>();
    page.on("request", (r) => r.url().startsWith(server.url) && inFlight.add(r));
    const done = (r: unknown) => inFlight.delete(r);
    page.on("requestfinished", done);
    page.on("requestfailed", done);
    await page.goto(web.url + "/kasir");
    await expect(page.getByLabel("Cari produk")).toBeFocused({ timeout: 60_000 });

    // In the page: the key's time, and the frame after the notice of a finished sale shows.
    await page.evaluate(() => {
      const w = window as unknown as Probe;
      window.addEventListener("keydown", (e) => (e.key === "F6" || e.key === "Enter") && e.isTrusted && (w.pressedAt = e.timeStamp), { capture: true });
      new MutationObserver(() => {
        if (w.shownAt !== undefined || !/selesai/.test(document.querySelector('[role="status"]')?.textContent ?? "")) return;
        w.shownAt = -1;
        w.mutatedAt = performance.now();
        requestAnimationFrame(() => setTimeout(() => (w.shownAt = performance.now()), 0));
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });

    const total = seeded.goods.reduce((sum, g) => sum + g.price, 0);
    const body = {
      items: seeded.goods.map((g) => ({ product_id: g.id, unit_id: g.unitId, qty: 1, discount: 0 })),
      discount: 0,
      payment_method: "tunai",
      paid_amount: total,
      expected_total: total,
    };
    const bare = () =>
      page.evaluate(
        async ({ url, token, body }) => {
          performance.clearResourceTimings();
          const start = performance.now();
          // The headers the API client sends, so both pay the same cross-origin check.
          const headers = { "Content-Type": "application/json", Authorization: `Bearer ${token}`, "Idempotency-Key": crypto.getRandomValues(new Uint32Array(4)).join("-") };
          const reply = await fetch(url, { method: "POST", headers, body: JSON.stringify(body) });
          const sale = (await reply.json()) as { invoice_no?: string; total?: number };
          if (!reply.ok || !sale.invoice_no) throw new Error(`bare sale refused: ${reply.status}`);
          const took = performance.now() - start;
          const entry = (performance.getEntriesByType("resource") as PerformanceResourceTiming[]).find((e) => e.name === url);
          return { ms: took, total: sale.total, network: entry ? entry.responseEnd - entry.startTime : NaN };
        },
        { url: `${server.url}/sales`, token: session.token, body },
      );
    const till = async (road: Road) => {
      await road.ready(page, seeded.goods, inFlight);
      await settled(page, inFlight);
      await page.evaluate(() => {
        const w = window as unknown as Probe;
        w.pressedAt = undefined;
        w.shownAt = undefined;
        performance.clearResourceTimings();
      });
      await page.keyboard.press(road.key);
      await page.waitForFunction(() => ((window as unknown as Probe).shownAt ?? -1) > 0, undefined, { timeout: 60_000 });
      const took = await page.evaluate(() => {
        const w = window as unknown as Probe;
        return w.shownAt! - w.pressedAt!;
      });
      if (process.env.KV_BENCH_VERBOSE) {
        // Where the time goes: to the request's start, the request, and from its answer to the frame.
        const parts = await page.evaluate(() => {
          const w = window as unknown as Probe;
          const sale = (performance.getEntriesByType("resource") as PerformanceResourceTiming[]).filter((e) => e.name.endsWith("/sales") && e.startTime >= w.pressedAt!)[0];
          return sale ? [sale.startTime - w.pressedAt!, sale.responseEnd - sale.startTime, w.mutatedAt! - sale.responseEnd, w.shownAt! - w.mutatedAt!] : [NaN, NaN, NaN, NaN];
        });
        console.error(`  ${road.name} ${ms(took)}: to the request ${ms(parts[0])}, the request ${ms(parts[1])}, to the notice ${ms(parts[2])}, to the frame ${ms(parts[3])}`);
      }
      await expect(page.getByTestId("cart-line")).toHaveCount(0);
      // The stock refresh and the receipt after the notice, before the next round.
      await settled(page, inFlight);
      return took;
    };

    for (const road of ROADS) {
      const tills: number[] = [];
      const bares: number[] = [];
      // Each side starts from a quiet page and server (the till's sale comes after its scans have
      // settled), so both meet the same server: one that may have begun its checkpoint.
      const quietBare = async () => {
        await settled(page, inFlight);
        return bare();
      };
      for (let round = 0; round < WARM_UP + ROUNDS; round++) {
        // The bare request first on every other round, so neither always meets a warmer server.
        const first = round % 2 === 0 ? await quietBare() : null;
        const t = await till(road);
        const b = first ?? (await quietBare());
        expect(b.total).toBe(total);
        if (process.env.KV_BENCH_VERBOSE) console.error(`  bare ${ms(b.ms)}: the request ${ms(b.network)}`);
        if (round >= WARM_UP) {
          tills.push(t);
          bares.push(b.ms);
        }
      }
      const tillMedian = median(tills);
      const bareMedian = median(bares);
      const over = tillMedian - bareMedian;
      console.log(
        `${road.name}, sale of ${LINES} lines at one till, median of ${ROUNDS}: to the notice ${ms(tillMedian)}; bare POST /sales ${ms(bareMedian)}; ratio ${(tillMedian / bareMedian).toFixed(2)}; ${ms(over)} over the bare request`,
      );
      console.log(`  to the notice: min ${ms(Math.min(...tills))}, max ${ms(Math.max(...tills))}; bare: min ${ms(Math.min(...bares))}, max ${ms(Math.max(...bares))}`);
      goalLine(
        `${road.name} to sale notice / bare POST /sales, one till`,
        `${ms(tillMedian)} vs ${ms(bareMedian)}`,
        (tillMedian / bareMedian).toFixed(2),
        `<=bare+${FRAME_MS.toFixed(1)} ms`,
        over <= FRAME_MS,
      );
    }
    await page.context().close();
  } finally {
    await web.close();
    await server.dispose();
  }
});
