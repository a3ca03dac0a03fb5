import { kelvarind } from "./support/harness";
import { seedTillShop, till } from "./tillShop";
const { test, env } = kelvarind(async (e) => { await seedTillShop(e, { tax_enabled: true, tax_rate: 11 }); });
test("shot", async ({ app, page }) => {
  await page.setViewportSize({ width: 1366, height: 768 });
  await app.open("/kasir", { as: await env.api.owner() });
  const t = till(page);
  await t.scan("8991012"); await t.scan("8991001"); await t.scan("Beras Uji");
  await page.waitForTimeout(800);
  await page.screenshot({ path: "/tmp/till1.png" });
  await page.keyboard.press("F5");
  await page.waitForTimeout(300);
  await page.screenshot({ path: "/tmp/till2.png" });
});
