import type { Page } from "@playwright/test";
import { Catalogue } from "./support/catalogue";
import { kelvarind } from "./support/harness";

// The master data screen: tabs by permission in the address, the shared error line, the
// category notice line and the server's refusals.
const { test, env, expect } = kelvarind(async ({ api }) => {
  await api.completeSetup("Toko Uji");
});
const catalogue = () => new Catalogue(env.api, () => env.api.owner());
const dialog = (page: Page) => page.getByRole("dialog");

/** The next alert box's text; the box is closed. */
const nextAlert = (page: Page) =>
  new Promise<string>((resolve) =>
    page.once("dialog", (d) => {
      resolve(d.message());
      void d.accept();
    }),
  );

test("/supplier opens the supplier tab; a tab click is a new history entry", async ({ app, page }) => {
  await app.open("/supplier", { as: await env.api.owner() });
  await app.expectAt("/master?tab=supplier");
  await expect(page.getByRole("tab", { name: "Supplier" })).toHaveAttribute("aria-selected", "true");
  await page.getByRole("tab", { name: "Satuan" }).click();
  await app.expectAt("/master?tab=satuan");
  await page.goBack();
  await app.expectAt("/master?tab=supplier");
});

test("a cashier at ?tab=supplier lands on the customer tab without a supplier tab", async ({ app, page }) => {
  const kasir = await env.api.createUser("kasir");
  await app.open("/master?tab=supplier", { as: await env.api.login(kasir) });
  await app.expectAt("/master?tab=pelanggan");
  await expect(page.getByRole("tab")).toHaveText(["Pelanggan", "Kategori", "Satuan"]);
  await expect(page.getByRole("button", { name: "Tambah Pelanggan" })).toHaveCount(0);
});

test("customers: blank phone and address show '-', and one used by a sale cannot be deleted", async ({ app, page }) => {
  const c = catalogue();
  const name = c.name("Bu Sari");
  await app.open("/master?tab=pelanggan", { as: await env.api.owner() });
  await page.getByRole("button", { name: "Tambah Pelanggan" }).click();
  await dialog(page).getByPlaceholder("Nama *").fill(`  ${name} `);
  await dialog(page).getByPlaceholder("Telepon").fill("   ");
  await dialog(page).getByRole("button", { name: "Simpan" }).click();
  await expect(dialog(page)).toBeHidden();
  const row = page.getByRole("row").filter({ hasText: name });
  await expect(row.getByRole("cell")).toHaveText([name, "-", "-", "Rp\u00a00", ""]);
  const stored = (await c.call<{ id: string; name: string; phone: string | null }[]>("GET", "/customers")).find((x) => x.name === name)!;
  expect(stored.phone ?? null).toBeNull();

  const product = await c.goods(c.name("Teh Pelanggan"));
  await c.sell(product.id, 1, stored.id);
  const boxes: string[] = [];
  page.on("dialog", (d) => {
    boxes.push(d.message());
    void d.accept();
  });
  await row.getByRole("button", { name: `Hapus ${name}` }).click();
  await expect.poll(() => boxes).toEqual([`Hapus pelanggan "${name}"?`, "Pelanggan sudah dipakai dalam transaksi"]);
  await expect(row).toBeVisible();
});

test("suppliers take whole days of terms only", async ({ app, page }) => {
  const name = catalogue().name("CV Makmur");
  await app.open("/master?tab=supplier", { as: await env.api.owner() });
  await page.getByRole("button", { name: "Tambah Supplier" }).click();
  await dialog(page).getByPlaceholder("Nama *").fill(name);
  const terms = dialog(page).getByPlaceholder("Terms pembayaran (hari)");
  await expect(terms).toHaveValue("30");
  await terms.fill("7.5");
  await dialog(page).getByRole("button", { name: "Simpan" }).click();
  await expect(dialog(page).getByRole("alert")).toHaveText("Terms pembayaran harus bilangan bulat");
  await terms.fill("7");
  await dialog(page).getByRole("button", { name: "Simpan" }).click();
  await expect(dialog(page)).toBeHidden();
  await expect(page.getByRole("row").filter({ hasText: name }).getByRole("cell").nth(3)).toHaveText("7");
});

test("categories: deactivation puts the server's message in the notice line; a used one cannot be deleted", async ({ app, page }) => {
  const c = catalogue();
  const name = c.name("Minuman");
  const { id } = await c.call<{ id: string }>("POST", "/categories", { name, for_type: "barang" });
  await c.goods(c.name("Es Teh"), { category_id: id });
  await app.open("/master?tab=kategori", { as: await env.api.owner() });
  const row = page.getByRole("row").filter({ hasText: name });
  await expect(row.getByRole("button", { name: `Hapus ${name}` })).toBeDisabled();

  const question = nextAlert(page);
  await row.getByRole("button", { name: `Nonaktifkan ${name}` }).click();
  expect(await question).toBe(`Nonaktifkan kategori "${name}"?\n\nKategori tidak akan muncul di tab produk Kasir.`);
  await expect(page.getByRole("status")).toHaveText(`Kategori "${name}" dinonaktifkan`);
  await expect(row).toContainText("Nonaktif");
  await row.getByRole("button", { name: `Aktifkan ${name}` }).click();
  await expect(page.getByRole("status")).toHaveText(`Kategori "${name}" diaktifkan kembali`);
  // A change of tab clears the notice line.
  await page.getByRole("tab", { name: "Satuan" }).click();
  await page.getByRole("tab", { name: "Kategori" }).click();
  await expect(page.getByRole("status")).toHaveCount(0);
});

test("unit presets: PCS beside pcs is refused below the tab content", async ({ app, page }) => {
  const c = catalogue();
  const presets = await c.call<{ name: string }[]>("GET", "/unit-presets");
  if (!presets.some((p) => p.name === "pcs")) await c.call("POST", "/unit-presets", { name: "pcs" });
  await app.open("/master?tab=satuan", { as: await env.api.owner() });
  await page.getByPlaceholder("Nama satuan (mis. pcs, kg)").fill("PCS");
  await page.getByPlaceholder("Nama satuan (mis. pcs, kg)").press("Enter");
  await expect(page.getByRole("alert")).toHaveText("Nama satuan sudah ada");

  const fresh = c.name("ikat").replace(" ", "");
  await page.getByPlaceholder("Nama satuan (mis. pcs, kg)").fill(fresh);
  await page.getByRole("button", { name: "Tambah" }).click();
  await expect(page.getByTestId("unit-presets")).toContainText(fresh);
  await expect(page.getByRole("alert")).toHaveCount(0);
});
