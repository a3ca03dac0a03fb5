import { kelvarind, type App } from "./support/harness";
import type { Credentials } from "./support/seed";

// The login, the session kept across reloads, the role gates and the header's own dialog.
const users: Record<string, Credentials> = {};
const { test, env, expect } = kelvarind(async ({ api }) => {
  await api.completeSetup("Toko Uji");
  for (const role of ["manager", "kasir", "pembelian"]) users[role] = await api.createUser(role);
  users.inactive = await api.createUser("kasir", { is_active: false });
  users.changer = await api.createUser("kasir", { name: "Rina Kasir" });
});

const errorLine = (app: App) => app.page.getByRole("alert");

test("login checks its fields, then shows the server's refusals", async ({ app, page }) => {
  await app.open("/login");
  await expect(page.getByLabel("Username")).toBeFocused();
  const cases: [string, string, string][] = [
    ["", "x", "Username wajib diisi"],
    ["   ", "x", "Username wajib diisi"],
    ["admin", "", "Password wajib diisi"],
    ["admin", "salah-sekali", "Username atau password salah"],
    ["tidak-ada", "x", "Username atau password salah"],
    [users.inactive.username, users.inactive.password, "Akun nonaktif"],
  ];
  for (const [username, password, text] of cases) {
    await app.login(username, password);
    await expect(errorLine(app)).toHaveText(text);
  }
  expect(await app.storage("kelvarind_token")).toBeNull();
  await app.expectAt("/login");
});

test("blanks around the username are dropped; a reload keeps the session", async ({ app, page }) => {
  await app.open("/login");
  await app.login(`  ${users.manager.username} `, users.manager.password);
  await app.expectAt("/laporan");
  await expect(page.getByText("Manajer", { exact: true })).toBeVisible();
  await expect(page.getByText("Toko Uji")).toBeVisible();

  await page.reload();
  await app.expectAt("/laporan");
  await expect(page.getByText("Manajer", { exact: true })).toBeVisible();
  await expect(page.getByText("Toko Uji")).toBeVisible();
  expect(JSON.parse((await app.storage("kelvarind_user"))!).username).toBe(users.manager.username);

  await page.getByTitle("Keluar").click();
  await app.expectAt("/login");
  expect([await app.storage("kelvarind_token"), await app.storage("kelvarind_user")]).toEqual([null, null]);
});

test("a stored token the server refuses ends on the login with both keys removed", async ({ app, page }) => {
  const owner = await env.api.owner();
  await app.open("/kasir", { as: { ...owner, token: owner.token.slice(0, -4) + "AAAA" } });
  await app.expectAt("/login");
  await expect(page.getByText("Masuk ke akun Anda")).toBeVisible();
  expect([await app.storage("kelvarind_token"), await app.storage("kelvarind_user")]).toEqual([null, null]);
});

for (const [role, path, home] of [
  ["kasir", "/laporan", "/kasir"],
  ["kasir", "/pengaturan", "/kasir"],
  ["manager", "/kasir", "/laporan"],
  ["pembelian", "/penjualan", "/pembelian"],
  ["pembelian", "/", "/pembelian"],
]) {
  test(`${role} opening ${path} lands on ${home}`, async ({ app }) => {
    await app.open(path, { as: await env.api.login(users[role]) });
    await app.expectAt(home);
  });
}

test("the menu shows the role's screens; /pelanggan opens the customer tab", async ({ app, page }) => {
  await app.open("/pelanggan", { as: await env.api.login(users.kasir) });
  await app.expectAt("/master?tab=pelanggan");
  const menu = page.getByRole("navigation").getByRole("link");
  await expect(menu).toHaveText(["Kasir", "Penjualan", "Produk", "Data Master", "Piutang"]);
  await expect(page.getByRole("link", { name: "Data Master" })).toHaveAttribute("aria-current", "page");
  await page.getByRole("link", { name: "Penjualan" }).click();
  await app.expectAt("/penjualan");
  await expect(page.getByRole("heading", { name: "Penjualan", level: 1 })).toBeVisible();
});

test("a collapsed sidebar stays collapsed after a reload", async ({ app, page }) => {
  await app.open("/kasir", { as: await env.api.owner() });
  await page.getByTitle("Sembunyikan menu").click();
  await expect(page.getByTitle("Tampilkan menu")).toBeVisible();
  expect(await app.storage("kelvarind_sidebar_collapsed")).toBe("1");
  await page.reload();
  await expect(page.getByTitle("Tampilkan menu")).toBeVisible();
  await expect(page.getByRole("link", { name: "Kasir" })).toHaveAttribute("title", "Kasir");
  await page.getByTitle("Tampilkan menu").click();
  expect(await app.storage("kelvarind_sidebar_collapsed")).toBe("0");
});

test("change password: the dialog's checks, the server's refusals, then success", async ({ app, page }) => {
  await app.open("/kasir", { as: await env.api.login(users.changer) });
  await page.getByTitle("Ubah password").click();
  const dialog = page.getByRole("dialog");
  await expect(dialog.getByLabel("Password lama")).toBeFocused();
  const fill = async (old: string, next: string, confirm: string) => {
    await dialog.getByLabel("Password lama").fill(old);
    await dialog.getByLabel("Password baru", { exact: true }).fill(next);
    await dialog.getByLabel("Konfirmasi password baru").fill(confirm);
    await dialog.getByRole("button", { name: "Simpan Password" }).click();
  };
  const cases: [string, string, string, string][] = [
    ["  ", "rahasia1", "rahasia1", "Password lama wajib diisi"],
    ["x", "12345", "12345", "Password baru minimal 6 karakter"],
    ["x", "rahasia1", "rahasia2", "Konfirmasi password tidak cocok"],
    [users.changer.password, "      ", "      ", "Password baru minimal 6 karakter"],
    ["bukan-ini", "rahasia-baru", "rahasia-baru", "Password lama salah"],
  ];
  for (const [old, next, confirm, text] of cases) {
    await fill(old, next, confirm);
    await expect(dialog.getByText(text)).toBeVisible();
  }
  await fill(users.changer.password, "rahasia-baru", "rahasia-baru");
  await expect(dialog.getByText("Password berhasil diubah")).toBeVisible();
  await expect(dialog.getByLabel("Password lama")).toHaveValue("");
  await env.api.request("POST", "/auth/login", { username: users.changer.username, password: "rahasia-baru" });

  // Escape closes the dialog and clears it.
  await dialog.getByLabel("Password lama").fill("sisa");
  await page.keyboard.press("Escape");
  await expect(dialog).toBeHidden();
  await page.getByTitle("Ubah password").click();
  await expect(page.getByRole("dialog").getByLabel("Password lama")).toHaveValue("");
  await expect(page.getByRole("dialog").getByText("Password berhasil diubah")).toBeHidden();
});
