import { backupMemoryWith } from "./support/downloadMemory";
import { kelvarind } from "./support/harness";

// A browser saves the database backup by its own download, streamed to the disk: the page's
// memory stays where it was whether the archive is 10 MB or 200 MB (bench/ takes 2 GB).
const { test, env, expect } = kelvarind(async ({ api }) => {
  await api.completeSetup("Toko Besar");
});

test.use({ desktop: false });

test("the page's memory stays flat from a small to a large archive", async ({ app, browser, page }) => {
  test.setTimeout(300_000);
  page.on("dialog", (d) => void d.accept());
  await app.open("/pengaturan", { as: await env.api.owner() });
  await page.getByRole("tab", { name: "Sistem" }).click();
  const taken = [];
  for (const mib of [10, 200]) {
    taken.push(await backupMemoryWith(browser, page, env.server.dataDir, mib));
    await expect(page.getByRole("status")).toHaveText(/sedang diunduh browser/);
  }
  const [small, large] = taken;
  expect(large.size - small.size).toBeGreaterThan(180 * 2 ** 20);
  // Holding the archive would take its size: 190 MiB more for the large one.
  expect(large.heapMib).toBeLessThan(small.heapMib + 16);
  expect(large.residentMib).toBeLessThan(small.residentMib + 64);
});
