import { Buffer } from "node:buffer";
import type { Page } from "@playwright/test";
import type { BridgeStub } from "./support/bridge";
import { Catalogue } from "./support/catalogue";
import { kelvarind } from "./support/harness";

// The report PDFs as pages of one image: every page ends between table rows, and none holds
// only the page's margin. Rows of long names wrap, so rows are of several heights.
const { test, env, expect } = kelvarind(async ({ api }) => {
  await api.completeSetup("Toko PDF");
  const shop = new Catalogue(api, () => api.owner());
  const products = [];
  for (let i = 0; i < 30; i++) {
    const long = i % 7 === 3 ? " Kemasan Hemat Isi Ulang Ekstra Besar Untuk Keluarga Rasa Original Pilihan" : "";
    products.push(await shop.goods(shop.name(`Barang ${i}${long}`), { stock_base: 100 }));
  }
  for (let s = 0; s < 3; s++) {
    await shop.call("POST", "/sales", { items: products.map((p) => ({ product_id: p.id, qty: 1 })), payment_method: "tunai", paid_amount: 1_000_000 });
  }
});

interface Layout {
  width: number;
  /** Top and bottom of every table row and of every block of the body, in pixels. */
  rows: [number, number][];
  blocks: [number, number][];
}

/** Records the layout of the page the PDF is rendered from, while its frame is in the document. */
async function watchPdfFrame(page: Page): Promise<void> {
  await page.evaluate(() => {
    const w = window as unknown as { __pdfLayout?: unknown };
    new MutationObserver((changes) => {
      for (const change of changes) {
        for (const node of Array.from(change.addedNodes)) {
          if (!(node instanceof HTMLIFrameElement) || node.style.left !== "-10000px") continue;
          const look = () => {
            const doc = node.contentDocument;
            if (doc?.body?.lastElementChild && doc.readyState === "complete") {
              const box = (el: Element): [number, number] => {
                const r = el.getBoundingClientRect();
                return [r.top, r.bottom];
              };
              w.__pdfLayout = {
                width: Math.max(doc.documentElement.scrollWidth, doc.body.scrollWidth),
                rows: Array.from(doc.querySelectorAll("tr")).map(box),
                blocks: Array.from(doc.body.children).map(box),
              };
            } else if (node.isConnected) requestAnimationFrame(look);
          };
          look();
        }
      }
    }).observe(document.body, { childList: true });
  });
}

/** The height in mm of each page's image, in page order, from the PDF's content streams. */
function pageImageHeights(pdf: Buffer): number[] {
  const text = pdf.toString("latin1");
  const pages = (text.match(/\/Type \/Page\b(?!s)/g) ?? []).length;
  const heights = [...text.matchAll(/[\d.]+ 0 0 ([\d.]+) [-\d.]+ [-\d.]+ cm\s*\/I\d+ Do/g)].map((m) => (Number(m[1]) * 25.4) / 72);
  expect(heights).toHaveLength(pages);
  return heights;
}

/** "Simpan PDF" on the report: the page heights of the saved file and the layout it was rendered from. */
async function savePdf(page: Page, bridge: BridgeStub, report: string) {
  bridge.answer("save_report_pdf", `/tmp/${report}.pdf`);
  await page.goto(page.url().replace(/\/laporan.*$/, `/laporan/${report}`));
  await watchPdfFrame(page);
  await page.getByRole("button", { name: "Simpan PDF" }).click();
  await expect(page.getByRole("status")).toHaveText(`PDF disimpan: /tmp/${report}.pdf`, { timeout: 30_000 });
  const pdf = Buffer.from(String(bridge.callsOf("save_report_pdf").at(-1)!.base64Data), "base64");
  const layout = (await page.evaluate(() => (window as unknown as { __pdfLayout: unknown }).__pdfLayout)) as Layout;
  return { heights: pageImageHeights(pdf), layout };
}

/** Each page's slice of the rendered page, in its pixels: F4 pages are 190 mm wide inside their margins. */
function slicesOf(heights: number[], layout: Layout): [number, number][] {
  const px = layout.width / 190;
  let top = 0;
  return heights.map((h) => {
    const slice: [number, number] = [top, top + h * px];
    top = slice[1];
    return slice;
  });
}

function expectPagesBetweenRows(heights: number[], layout: Layout) {
  const slices = slicesOf(heights, layout);
  for (const h of heights) expect(h).toBeLessThanOrEqual(310.01);
  // No page ends inside a row.
  for (const [, end] of slices.slice(0, -1)) {
    expect(layout.rows.filter(([top, bottom]) => top + 1 < end && end < bottom - 1)).toEqual([]);
  }
  // Every page shows content, and the last ends where the content ends.
  for (const [top, end] of slices) expect(layout.blocks.some(([t, b]) => Math.min(end, b) - Math.max(top, t) > 2)).toBe(true);
  expect(slices.at(-1)![1]).toBeCloseTo(Math.max(...layout.blocks.map(([, b]) => b)), -1);
}

test("an HPP PDF of three pages ends each page between rows; a short report is one page", async ({ app, bridge, page }) => {
  test.setTimeout(180_000);
  await app.open("/laporan", { as: await env.api.owner() });
  const hpp = await savePdf(page, bridge, "hpp");
  expect(hpp.layout.rows).toHaveLength(91);
  expect(hpp.heights).toHaveLength(3);
  expectPagesBetweenRows(hpp.heights, hpp.layout);

  const sales = await savePdf(page, bridge, "penjualan");
  expect(sales.heights).toHaveLength(1);
  expectPagesBetweenRows(sales.heights, sales.layout);
});
