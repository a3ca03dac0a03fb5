// The page a screen benchmark measures in: a context of its own with the recording bridge, and
// the owner's session stored on the app's origin as a login leaves it.
import type { Browser, Page } from "@playwright/test";
import type { ApiServer } from "./apiServer";
import { BridgeStub } from "./bridge";
import { test } from "./runner";
import { SeedApi, type Session } from "./seed";
import { startSqlShop } from "./sqlShop";
import { startStaticServer, type StaticServer } from "./staticServer";

export interface BenchShop {
  server: ApiServer;
  web: StaticServer;
  api: SeedApi;
  owner: Session;
}

/** A shop written by `seedSql` with sqlite3 and the built pages, up for the file's tests. */
export function benchShop(seedSql: string): BenchShop {
  const shop = {} as BenchShop;
  test.beforeAll(async () => {
    test.setTimeout(180_000);
    shop.server = await startSqlShop("Toko Besar", seedSql);
    shop.web = await startStaticServer();
    shop.api = new SeedApi(shop.server.url);
    shop.owner = await shop.api.owner();
  });
  test.afterAll(async () => {
    await shop.web?.close();
    await shop.server?.dispose();
  });
  return shop;
}

export const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

export async function loggedInPage(
  browser: Browser,
  urls: { api: string; web: string },
  session: Session,
  viewport = { width: 1366, height: 768 },
  bridge = new BridgeStub(urls.api),
): Promise<Page> {
  const context = await browser.newContext({ viewport, locale: "id-ID" });
  await bridge.install(context);
  const page = await context.newPage();
  await page.goto(urls.web + "/kelvarind-brand.png");
  await page.evaluate(
    ({ token, user }) => {
      localStorage.setItem("kelvarind_setup_complete", "1");
      localStorage.setItem("kelvarind_token", token);
      localStorage.setItem("kelvarind_user", JSON.stringify(user));
    },
    { token: session.token, user: session.user },
  );
  return page;
}

/** A plain browser's page (no desktop bridge; downloads kept) with `session` stored on the app's
 *  origin and the server's address beside it, as the setup page leaves them. */
export async function browserPage(browser: Browser, urls: { api: string; web: string }, session: Session): Promise<Page> {
  const context = await browser.newContext({ acceptDownloads: true });
  const page = await context.newPage();
  await page.goto(urls.web + "/kelvarind-brand.png");
  await page.evaluate(
    ({ token, user, url }) => {
      localStorage.setItem("kelvarind_setup_complete", "1");
      localStorage.setItem("kelvarind_server_url", url);
      localStorage.setItem("kelvarind_token", token);
      localStorage.setItem("kelvarind_user", JSON.stringify(user));
    },
    { token: session.token, user: session.user, url: urls.api },
  );
  return page;
}
