// The till on a 50,000-product shop, in Debian's Chromium against the real server and the built
// pages: keystroke to updated grid beside the bare GET /products?search= timed in the same page,
// the cards in the page, the till's first paint beside a bare page's, and the till's own chunk.
//
//   cd apps/desktop/web && npx playwright test till_grid --project bench-ui   (bench/run.sh does)
//
// KV_SERVER_BIN, KV_WEB_DIST and KV_TILL_SHOP_BIN name the server, the pages and the shop maker
// (build-bench/bin/bench_till_shop by default). Its goal is the keystroke's ratio to the bare
// fetch; the other figures are printed beside it.
import { execFileSync } from "node:child_process";
import { mkdtemp, readFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { gzipSync } from "node:zlib";
import { startApiServer, type ApiServer } from "../apps/desktop/web/e2e/support/apiServer";
import { loggedInPage, median } from "../apps/desktop/web/e2e/support/benchPage";
import { elementPaint } from "../apps/desktop/web/e2e/support/paint";
import { SERVER_BIN, WEB_DIST } from "../apps/desktop/web/e2e/support/paths";
import { SeedApi, type Session } from "../apps/desktop/web/e2e/support/seed";
import { expect, test, type Browser, type Page } from "../apps/desktop/web/e2e/support/runner";
import { ratioGoal } from "./goal";
import { startStaticServer, type StaticServer } from "../apps/desktop/web/e2e/support/staticServer";

const PRODUCTS = 50_000;
const WARM_UP = ["27182"];
// Code fragments as a cashier types them; each keystroke narrows the list (32,000 products
// match the first digit, a handful the fifth).
const WORDS = ["31337", "14142", "16180", "57721", "69314", "41421", "17320", "22360"];
const PAINT_ROUNDS = 9;
const RATIO_GOAL = 1.5;
// The shop maker is built beside the server.
const SHOP_BIN = process.env.KV_TILL_SHOP_BIN ?? path.join(path.dirname(SERVER_BIN), "bench_till_shop");
const BARE = '<!doctype html><html lang="id"><head><meta charset="UTF-8"><title>x</title></head><body><h2 elementtiming="kasir">Keranjang</h2></body></html>';

const ms = (n: number) => `${n.toFixed(1)} ms`;

interface Probe {
  lastKey: number;
  awaited?: string;
  /** -1 while the frame is awaited. */
  drawnAt?: number;
  /** When the grid's answer was in the page, before its frame. */
  shownAt?: number;
}

interface Run {
  server: ApiServer;
  web: StaticServer;
  browser: Browser;
  session: Session;
}

const tillPage = (run: Run): Promise<Page> => loggedInPage(run.browser, { api: run.server.url, web: run.web.url }, run.session);

/** Resolves once the grid shows the answer of `search`, at the frame after it was drawn. */
const gridShows = (page: Page, search: string, timeout = 60_000) =>
  page.waitForFunction((s) => document.querySelector('[data-testid="product-grid"]')?.getAttribute("data-search") === s, search, { timeout, polling: "raf" });

/** Waits until no product request is under way (the list of a cleared search reloads). */
async function productsIdle(page: Page, inFlight: Set<unknown>) {
  for (let quiet = 0; quiet < 5; ) {
    await page.waitForTimeout(50);
    quiet = inFlight.size === 0 ? quiet + 1 : 0;
  }
}

async function paintOf(run: Run, path: string): Promise<number> {
  const page = await tillPage(run);
  await page.goto(run.web.url + path);
  const paint = await elementPaint(page, 20_000);
  // Let the till's whole-catalogue request finish so the next round does not queue behind it.
  if (path === "/kasir") await gridShows(page, "");
  await page.context().close();
  return paint;
}

test("till: keystroke to grid, cards, first paint and chunk on 50,000 products", async ({ browser }) => {
  test.setTimeout(900_000);
  const dataDir = await mkdtemp(path.join(tmpdir(), "kv-bench-till-"));
  let t0 = performance.now();
  execFileSync(SHOP_BIN, [dataDir, String(PRODUCTS)], { stdio: "inherit" });
  const seedMs = performance.now() - t0;
  t0 = performance.now();
  const server = await startApiServer({ dataDir });
  const startMs = performance.now() - t0;
  const web = await startStaticServer(undefined, { "/__bare": BARE });
  try {
    const session = await new SeedApi(server.url).owner();
    const run: Run = { server, web, browser, session };
    console.log(`till on ${PRODUCTS} products: shop written in ${ms(seedMs)}, server start (opening layers) ${ms(startMs)}`);

    // The till's chunk: what /kasir loads beyond what /login loads.
    const loaded = async (p: string) => {
      const page = await tillPage(run);
      const files = new Set<string>();
      page.on("response", (r) => {
        const u = new URL(r.url());
        if (u.origin === web.url && r.request().resourceType() === "script") files.add(u.pathname);
      });
      if (p === "/login") await page.evaluate(() => localStorage.removeItem("kelvarind_token"));
      await page.goto(web.url + p);
      if (p === "/kasir") await gridShows(page, "");
      else await page.getByText("Masuk ke akun Anda").waitFor();
      await page.waitForTimeout(500);
      await page.context().close();
      return files;
    };
    const [loginFiles, tillFiles] = [await loaded("/login"), await loaded("/kasir")];
    const chunk = [...tillFiles].filter((f) => !loginFiles.has(f));
    let chunkBytes = 0;
    for (const f of chunk) chunkBytes += gzipSync(await readFile(path.join(WEB_DIST, f))).length;

    // First paint of the till (its cart title) against the same text on a bare page.
    const bare: number[] = [];
    const kasir: number[] = [];
    for (let i = 0; i < PAINT_ROUNDS; i++) {
      bare.push(await paintOf(run, "/__bare"));
      kasir.push(await paintOf(run, "/kasir"));
    }

    // Typing.
    const page = await tillPage(run);
    const inFlight = new Set<unknown>();
    page.on("request", (r) => r.url().includes("/products") && inFlight.add(r));
    const done = (r: unknown) => inFlight.delete(r);
    page.on("requestfinished", done);
    page.on("requestfailed", done);
    t0 = performance.now();
    await page.goto(web.url + "/kasir");
    await gridShows(page, "", 300_000);
    const fullListMs = performance.now() - t0;
    const cardsTop = await page.getByTestId("product-card").count();
    await page.getByTestId("product-grid").evaluate((g) => (g.scrollTop = g.scrollHeight / 2));
    await page.waitForTimeout(300);
    const cardsMiddle = await page.getByTestId("product-card").count();
    await page.getByTestId("product-grid").evaluate((g) => (g.scrollTop = 0));

    // In the page: the key's time, and the frame after the grid first shows the awaited answer.
    await page.evaluate(() => {
      const w = window as unknown as Probe;
      window.addEventListener("keydown", (e) => (w.lastKey = e.timeStamp), { capture: true });
      new MutationObserver(() => {
        const shown = document.querySelector('[data-testid="product-grid"]')?.getAttribute("data-search");
        if (shown !== w.awaited || w.drawnAt !== undefined) return;
        w.drawnAt = -1;
        w.shownAt = performance.now();
        requestAnimationFrame(() => setTimeout(() => (w.drawnAt = performance.now()), 0));
      }).observe(document.body, { subtree: true, attributes: true, attributeFilter: ["data-search"] });
    });
    const search = page.getByLabel("Cari produk");
    const bareGet = (text: string) =>
      page.evaluate(
        async ({ url, token }) => {
          const start = performance.now();
          // The headers the API client sends, so both pay the same cross-origin check.
          const reply = await fetch(url, { headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}` } });
          const list = (await reply.json()) as { name: string }[];
          return { ms: performance.now() - start, count: list.length, names: list.map((p) => p.name) };
        },
        { url: `${server.url}/products?search=${encodeURIComponent(text)}`, token: session.token },
      );

    const rows: { position: number; text: string; grid: number; bare: number; count: number }[] = [];
    for (const [w, word] of [...WARM_UP, ...WORDS].entries()) {
      await search.click();
      for (let i = 1; i <= word.length; i++) {
        const text = word.slice(0, i);
        // The bare request first on every other keystroke, so neither always meets a warmer server.
        const before = i % 2 === 0 ? await bareGet(text) : null;
        await page.evaluate((t) => {
          const w = window as unknown as Probe;
          w.awaited = t;
          w.drawnAt = undefined;
        }, text);
        await page.keyboard.press(word[i - 1]);
        await page.waitForFunction(() => ((window as unknown as Probe).drawnAt ?? -1) > 0, undefined, { timeout: 60_000 });
        const grid = await page.evaluate(() => {
          const w = window as unknown as Probe;
          return w.drawnAt! - w.lastKey;
        });
        const b = before ?? (await bareGet(text));
        // The grid's first cards are the bare GET's first products, in order (none: nothing found).
        const cards = await page.evaluate(() =>
          Array.from(document.querySelectorAll('[data-testid="product-grid"] [data-testid="product-card"] .line-clamp-2')).map((e) => e.textContent ?? ""),
        );
        expect(cards.length > 0, `cards for ${JSON.stringify(text)}`).toBe(b.count > 0);
        expect(cards, `the grid for ${JSON.stringify(text)} is not the bare GET's list`).toEqual(b.names.slice(0, cards.length));
        if (process.env.KV_BENCH_VERBOSE) {
          // Where the grid's time goes: to the request's start, the request, and to the frame.
          const parts = await page.evaluate((t) => {
            const key = (window as unknown as Probe).lastKey;
            const all = performance.getEntriesByType("resource") as PerformanceResourceTiming[];
            const mine = all.filter((e) => e.name.endsWith("/products?search=" + encodeURIComponent(t)) && e.startTime >= key)[0];
            const w = window as unknown as Probe;
            return mine ? [mine.startTime - key, mine.responseEnd - mine.startTime, w.shownAt! - mine.responseEnd, w.drawnAt! - w.shownAt!] : [NaN, NaN, NaN, NaN];
          }, text);
          const [toRequest, request, toShown, toFrame] = parts.map(ms);
          console.error(`  ${JSON.stringify(text)}: grid ${ms(grid)} (to request ${toRequest}, request ${request}, to the page ${toShown}, to the frame ${toFrame}), bare ${ms(b.ms)}, ${b.count} products`);
        }
        if (w >= WARM_UP.length) rows.push({ position: i, text, grid, bare: b.ms, count: b.count });
      }
      // Delete never edits a field at the till; Backspace does.
      await search.press("Control+a");
      await search.press("Backspace");
      const t1 = performance.now();
      await gridShows(page, "", 300_000);
      if (process.env.KV_BENCH_VERBOSE) console.error(`  cleared: ${ms(performance.now() - t1)}, ${inFlight.size} in flight`);
      await productsIdle(page, inFlight);
    }
    const cardsAfter = await page.getByTestId("product-card").count();
    await page.context().close();

    const gridMedian = median(rows.map((r) => r.grid));
    const bareMedian = median(rows.map((r) => r.bare));
    const ratio = gridMedian / bareMedian;
    const paintMedian = median(kasir);
    const maxCards = Math.max(cardsTop, cardsMiddle, cardsAfter);

    console.log(`whole catalogue on opening the till: ${ms(fullListMs)} to the drawn grid`);
    for (let position = 1; position <= 5; position++) {
      const at = rows.filter((r) => r.position === position);
      console.log(
        `  keystroke ${position}: ~${Math.round(median(at.map((r) => r.count)))} products, grid ${ms(median(at.map((r) => r.grid)))}, bare GET ${ms(median(at.map((r) => r.bare)))}`,
      );
    }
    console.log(`keystroke to updated grid, median of ${rows.length}: ${ms(gridMedian)}; bare GET /products?search= ${ms(bareMedian)}; ratio ${ratio.toFixed(2)}`);
    console.log(`cards in the page: ${cardsTop} at the top, ${cardsMiddle} mid-list, ${cardsAfter} after typing`);
    console.log(`first paint, median of ${PAINT_ROUNDS}: till ${ms(paintMedian)}, bare page ${ms(median(bare))}, ratio ${(paintMedian / median(bare)).toFixed(2)}`);
    console.log(`till chunk: ${(chunkBytes / 1024).toFixed(1)} KB gzip (${chunk.map((f) => path.basename(f)).join(", ")})`);

    console.log(`most cards in the page at once: ${maxCards}`);
    ratioGoal("keystroke to updated grid / bare GET /products?search=", `${ms(gridMedian)} against ${ms(bareMedian)}`, ratio, RATIO_GOAL);
  } finally {
    await web.close();
    await server.dispose();
  }
});
