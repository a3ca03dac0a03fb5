import { kelvarind } from "./support/harness";

// A new PC: the wizard writes the server's settings once; afterwards it only sets this PC up.
const { test, env, expect } = kelvarind();

test.describe.configure({ mode: "serial" });

const wizard = (page: import("@playwright/test").Page) => page.getByText("Selamat Datang di Kelvarind");

test("a new PC sets up standalone as Toko Saya and lands on the login", async ({ app, bridge, page }) => {
  await app.open("/", { setupComplete: false });
  await expect(wizard(page)).toBeVisible();
  await expect(page.getByLabel("Nama Toko")).toHaveValue("Toko Saya");
  await page.getByRole("button", { name: "Lanjutkan" }).click();

  await app.expectAt("/login");
  await expect(page.getByText("Masuk ke akun Anda")).toBeVisible();
  expect(await app.storage("kelvarind_setup_complete")).toBe("1");
  expect(bridge.callsOf("save_client_config")).toEqual([{ deployMode: "standalone", serverUrl: null }]);
  const settings = await env.api.request<Record<string, unknown>>("GET", "/settings");
  expect(settings).toMatchObject({ store_name: "Toko Saya", setup_complete: true, deploy_mode: "standalone", tax_enabled: false });
});

test("with the storage cleared the wizard shows again and finishes without the owner", async ({ app, bridge, page }) => {
  await app.open("/kasir", { setupComplete: false });
  await expect(wizard(page)).toBeVisible();
  await page.getByLabel("Nama Toko").fill("Nama Lain");
  await page.getByRole("button", { name: "Lanjutkan" }).click();

  await app.expectAt("/login");
  expect(bridge.callsOf("save_client_config")).toEqual([{ deployMode: "standalone", serverUrl: null }]);
  // The server was set up already: its settings stay as they were.
  expect((await env.api.request<{ store_name: string }>("GET", "/settings")).store_name).toBe("Toko Saya");
});

test("client mode: Tes reports the connection either way; the address is used as typed", async ({ app, bridge, page }) => {
  await app.open("/", { setupComplete: false });
  await page.getByText("Client", { exact: true }).click();
  const address = page.getByLabel("Alamat Server (IP:Port)");
  await expect(address).toHaveValue("http://192.168.1.100:4789");

  await address.fill("http://127.0.0.1:9");
  await page.getByRole("button", { name: "Tes" }).click();
  await expect(page.getByText("Tidak dapat terhubung ke server", { exact: true })).toBeVisible();

  await address.fill(env.server.url + "/");
  const alerts: string[] = [];
  page.once("dialog", (dialog) => {
    alerts.push(dialog.message());
    void dialog.accept();
  });
  await page.getByRole("button", { name: "Tes" }).click();
  await expect.poll(() => alerts).toEqual(["Koneksi berhasil!"]);

  await page.getByRole("button", { name: "Lanjutkan" }).click();
  await app.expectAt("/login");
  expect(bridge.callsOf("save_client_config")).toEqual([{ deployMode: "client", serverUrl: env.server.url + "/" }]);
  expect(await app.storage("kelvarind_server_url")).toBe(env.server.url + "/");
});

test("a refused configuration save shows Setup gagal and leaves this PC unset", async ({ app, bridge, page }) => {
  bridge.fail("save_client_config", "Gagal menulis config.json");
  await app.open("/", { setupComplete: false });
  await page.getByRole("button", { name: "Lanjutkan" }).click();
  await expect(page.getByText("Setup gagal")).toBeVisible();
  await expect(page.getByRole("button", { name: "Lanjutkan" })).toBeEnabled();
  expect(await app.storage("kelvarind_setup_complete")).toBeNull();
});
