// Per test file: a real API server on a fresh data folder and the built pages from a loopback
// server. Per test: a fresh browser context with the recording bridge stub.
//
//   const { test, env } = kelvarind();
//   test("...", async ({ app, bridge, page }) => { await app.open("/kasir", { as: await env.api.owner() }); });
import { test as base, expect, type Page } from "@playwright/test";
import { startApiServer, type ApiServer } from "./apiServer";
import { BridgeStub } from "./bridge";
import { SeedApi, type Session } from "./seed";
import { startStaticServer, type StaticServer } from "./staticServer";

export interface Env {
  server: ApiServer;
  web: StaticServer;
  api: SeedApi;
}

export interface OpenOptions {
  /** Logged in as this session (token and user stored as a login leaves them). */
  as?: Session;
  /** The setup wizard has run on this PC (default true). */
  setupComplete?: boolean;
  /** Further local storage entries. */
  storage?: Record<string, string>;
}

export class App {
  constructor(
    readonly page: Page,
    readonly env: Env,
  ) {}

  url(path: string): string {
    return this.env.web.url + path;
  }

  /** Writes local storage on the app's origin without starting the app. */
  async seedStorage(entries: Record<string, string>): Promise<void> {
    await this.page.goto(this.url("/kelvarind-brand.png"));
    await this.page.evaluate((e) => {
      for (const [k, v] of Object.entries(e)) localStorage.setItem(k, v);
    }, entries);
  }

  async open(path: string, { as, setupComplete = true, storage = {} }: OpenOptions = {}): Promise<void> {
    const entries: Record<string, string> = { ...storage };
    if (setupComplete) entries.kelvarind_setup_complete = "1";
    if (as) {
      entries.kelvarind_token = as.token;
      entries.kelvarind_user = JSON.stringify(as.user);
    }
    if (Object.keys(entries).length) await this.seedStorage(entries);
    await this.page.goto(this.url(path));
  }

  storage(key: string): Promise<string | null> {
    return this.page.evaluate((k) => localStorage.getItem(k), key);
  }

  /** The path and query the page shows now. */
  location(): string {
    const u = new URL(this.page.url());
    return u.pathname + u.search;
  }

  async expectAt(pathAndQuery: string): Promise<void> {
    await expect.poll(() => this.location()).toBe(pathAndQuery);
  }

  /** Logs in through the login screen. */
  async login(username: string, password: string): Promise<void> {
    await this.page.getByLabel("Username").fill(username);
    await this.page.getByLabel("Password").fill(password);
    await this.page.getByRole("button", { name: "Masuk" }).click();
  }
}

export function kelvarind(setup: (env: Env) => Promise<void> = async () => {}) {
  const env = {} as Env;
  const test = base.extend<{ bridge: BridgeStub; app: App }>({
    bridge: async ({ context }, use) => {
      const bridge = new BridgeStub(env.server.url);
      await bridge.install(context);
      await use(bridge);
    },
    app: async ({ page, bridge }, use) => {
      void bridge;
      await use(new App(page, env));
    },
  });
  test.beforeAll(async () => {
    env.server = await startApiServer();
    env.web = await startStaticServer();
    env.api = new SeedApi(env.server.url);
    await setup(env);
  });
  test.afterAll(async () => {
    await env.web?.close();
    await env.server?.dispose();
  });
  return { test, env, expect };
}

export { expect };
