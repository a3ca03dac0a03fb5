import type { Page } from "@playwright/test";
import { kelvarind } from "./support/harness";
import { seedTillShop, till, type TillShop } from "./tillShop";

// Two tills at once, and one cashier pressing Enter twice: the server stores what it should.
let shop: TillShop;
const { test, env, expect } = kelvarind(async (e) => {
  shop = await seedTillShop(e);
});

async function salesTotal(): Promise<number> {
  return (await env.api.as<{ total: number }>(await env.api.owner(), "GET", "/sales?page=1&limit=1")).total;
}

async function readyToPay(page: Page, name: string, qty: string) {
  const t = till(page);
  await t.search.fill(name);
  await page.getByTestId("product-card").filter({ hasText: name }).click();
  await t.qty(0).fill(qty);
  await t.qty(0).press("Enter");
  await page.keyboard.press("F5");
  await expect(t.dialog("Pembayaran").getByLabel("Jumlah Bayar")).toBeFocused();
}

test("two tills selling the last 3 units at once: one sale, the other keeps its cart", async ({ app, page, context }) => {
  const owner = await env.api.owner();
  await app.open("/kasir", { as: owner });
  const second = await context.newPage();
  await second.goto(app.url("/kasir"));
  const before = await salesTotal();
  for (const p of [page, second]) await readyToPay(p, shop.langka.name, "3");

  await Promise.all([page.keyboard.press("Enter"), second.keyboard.press("Enter")]);
  const notices = [till(page).notice, till(second).notice];
  const texts = await Promise.all(
    notices.map(async (n) => {
      await expect(n).toHaveText(/selesai|tidak cukup/);
      return (await n.textContent()) ?? "";
    }),
  );
  const won = texts.findIndex((x) => x.includes("selesai"));
  expect(won).toBeGreaterThanOrEqual(0);
  const lost = [page, second][1 - won];
  // Refused before its write or inside it, the loser reads the product and what is left.
  expect(texts[1 - won]).toBe(`Stok ${shop.langka.name} tidak cukup: tersisa 0 pcs`);
  await expect(till(lost).lines).toHaveCount(1);
  await expect(till(lost).qty(0)).toHaveValue("3");
  await expect(till(lost).dialog("Pembayaran")).toBeVisible();
  await expect(till([page, second][won]).lines).toHaveCount(0);
  expect(await salesTotal()).toBe(before + 1);
});

test("a double Enter stores one sale", async ({ app, page }) => {
  await app.open("/kasir", { as: await env.api.owner() });
  const before = await salesTotal();
  await readyToPay(page, shop.minyak.name, "1");
  // Two presses in one moment, before the page can redraw between them.
  await page.evaluate(() => {
    for (let i = 0; i < 2; i++) {
      document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { code: "Enter", key: "Enter", bubbles: true, cancelable: true }));
    }
  });
  await expect(till(page).notice).toHaveText(/^Transaksi JL-\d{14} selesai$/);
  await page.keyboard.press("Enter");
  await page.keyboard.press("Enter");
  await page.waitForTimeout(500);
  expect(await salesTotal()).toBe(before + 1);
});
