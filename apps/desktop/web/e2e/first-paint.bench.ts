// The login screen's first paint beside a bare static page's, both from the same loopback
// server in one run. Prints medians and their ratio; sets no goal.
import type { Browser } from "@playwright/test";
import { startApiServer, type ApiServer } from "./support/apiServer";
import { median } from "./support/benchPage";
import { BridgeStub } from "./support/bridge";
import { elementPaint } from "./support/paint";
import { startStaticServer, type StaticServer } from "./support/staticServer";
import { test } from "@playwright/test";

const ROUNDS = 15;
const BARE = '<!doctype html><html lang="id"><head><meta charset="UTF-8"><title>x</title></head><body><p elementtiming="login">Masuk ke akun Anda</p></body></html>';

let server: ApiServer;
let web: StaticServer;
test.beforeAll(async () => {
  server = await startApiServer();
  web = await startStaticServer(undefined, { "/__bare": BARE });
});
test.afterAll(async () => {
  await web?.close();
  await server?.dispose();
});

// Paint time of the element marked elementtiming="login", from the navigation's start.
async function paintOf(browser: Browser, path: string): Promise<number> {
  const context = await browser.newContext();
  await new BridgeStub(server.url).install(context);
  const page = await context.newPage();
  await page.goto(web.url + "/kelvarind-brand.png");
  await page.evaluate(() => localStorage.setItem("kelvarind_setup_complete", "1"));
  await page.goto(web.url + path);
  const ms = await elementPaint(page);
  await context.close();
  return ms;
}


test("login first paint against a bare page", async ({ browser }) => {
  test.setTimeout(120_000);
  const bare: number[] = [];
  const login: number[] = [];
  for (let i = 0; i < ROUNDS; i++) {
    bare.push(await paintOf(browser, "/__bare"));
    login.push(await paintOf(browser, "/login"));
  }
  const [b, l] = [median(bare), median(login)];
  console.log(`first paint, median of ${ROUNDS}: bare page ${b.toFixed(1)} ms, login ${l.toFixed(1)} ms, ratio ${(l / b).toFixed(2)}`);
});
