import { kelvarind } from "./support/harness";
import { recordLoads } from "./support/loads";

const { test, env, expect } = kelvarind();

const BUDGET_BYTES = 200 * 1024;

test("what /login loads stays within 200 KB gzip", async ({ app, page }) => {
  await app.seedStorage({ kelvarind_setup_complete: "1" });
  const loads = recordLoads(page, env.web.url);
  await page.goto(app.url("/login"));
  await expect(page.getByText("Masuk ke akun Anda")).toBeVisible();
  await page.waitForLoadState("networkidle");

  const files = await loads();
  const total = files.reduce((sum, f) => sum + f.gzipBytes, 0);
  const scripts = files.filter((f) => f.kind === "script");
  const line = files.map((f) => `${f.path} ${(f.gzipBytes / 1024).toFixed(1)} KB`).join(", ");
  console.log(`/login loads ${(total / 1024).toFixed(1)} KB gzip of ${BUDGET_BYTES / 1024} KB (${line})`);
  expect(scripts.length).toBeGreaterThan(0);
  expect(total).toBeLessThanOrEqual(BUDGET_BYTES);
});

test("a full load of a deep route gives the application", async ({ app, page }) => {
  await app.open("/laporan/penjualan/extra");
  await app.expectAt("/login");
  await expect(page.getByText("Masuk ke akun Anda")).toBeVisible();
});
