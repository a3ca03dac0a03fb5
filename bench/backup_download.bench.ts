// A browser's database backup (no desktop bridge) of a 10 MiB and a 2 GiB archive: the page's
// JavaScript heap and all of Chromium's resident memory from the click on "Backup Database"
// until the download is on the disk. The goal: Chromium grows by at most 5% of what the large
// archive adds (holding it would be 100%). KV_BENCH_BACKUP_MIB sets the sizes ("10,2048").
//
//   cd apps/desktop/web && npx playwright test backup_download --project bench-ui   (bench/run.sh does)
//
// Uses the built pages (build/web-dist) and the server (build/bin/kelvarind-server), or
// KV_WEB_DIST and KV_SERVER_BIN.
import { startApiServer, type ApiServer } from "../apps/desktop/web/e2e/support/apiServer";
import { browserPage } from "../apps/desktop/web/e2e/support/benchPage";
import { backupMemoryWith, type DownloadMemory } from "../apps/desktop/web/e2e/support/downloadMemory";
import { test } from "../apps/desktop/web/e2e/support/runner";
import { SeedApi } from "../apps/desktop/web/e2e/support/seed";
import { startStaticServer, type StaticServer } from "../apps/desktop/web/e2e/support/staticServer";
import { ratioGoal } from "./goal";

const SIZES = (process.env.KV_BENCH_BACKUP_MIB ?? "10,2048").split(",").map(Number);

let server: ApiServer;
let web: StaticServer;
test.beforeAll(async () => {
  server = await startApiServer();
  web = await startStaticServer();
  await new SeedApi(server.url).completeSetup("Toko Besar");
});
test.afterAll(async () => {
  await web?.close();
  await server?.dispose();
});

test("a browser's backup download, small and large", async ({ browser }) => {
  test.setTimeout(1_800_000);
  const owner = await new SeedApi(server.url).owner();
  const page = await browserPage(browser, { api: server.url, web: web.url }, owner);
  page.on("dialog", (d) => void d.accept());
  await page.goto(web.url + "/pengaturan");
  await page.getByRole("tab", { name: "Sistem" }).click();
  const taken: DownloadMemory[] = [];
  for (const mib of SIZES) taken.push(await backupMemoryWith(browser, page, server.dataDir, mib));
  await page.context().close();
  const small = taken[0];
  const large = taken[taken.length - 1];
  const added = (large.size - small.size) / 2 ** 20;
  const grown = Math.max(0, large.residentMib - small.residentMib);
  ratioGoal(
    `Chromium's growth for ${added.toFixed(0)} MiB more archive`,
    `+${large.residentMib.toFixed(1)} MiB (small: +${small.residentMib.toFixed(1)} MiB; heap +${large.heapMib.toFixed(1)} MiB)`,
    grown / added,
    0.05,
  );
});
