import type { Page } from "@playwright/test";
import { DocumentShop, type Party, type ShopProduct } from "./support/documentShop";
import { kelvarind } from "./support/harness";
import type { Credentials } from "./support/seed";

// The sales screen: search, detail, reprint, the edit dialog's client checks, deletion.
let shop: DocumentShop;
let supplier: Party;
let customer: Party;
let kopi: ShopProduct;
let teh: ShopProduct;
let cashier: Credentials;
const { test, env, expect } = kelvarind(async ({ api }) => {
  await api.completeSetup("Toko Uji");
  shop = new DocumentShop(api);
  supplier = await shop.supplier();
  customer = await shop.customer();
  kopi = await shop.product(shop.name("Kopi"), [{ unit_name: "pcs", conversion_factor: 1 }], 5000, 3000);
  teh = await shop.product(shop.name("Teh"), [{ unit_name: "pcs", conversion_factor: 1 }], 4000, 2500);
  for (const p of [kopi, teh]) await shop.buy(supplier.id, [{ product_id: p.id, unit_id: p.units[0].id, qty: 200, unit_cost: 2000 }]);
  cashier = await api.createUser("kasir", { name: "Rina Kasir" });
});

const row = (page: Page, text: string) => page.getByRole("row").filter({ hasText: text });

async function find(page: Page, invoice: string) {
  await page.getByLabel("Cari penjualan").fill(invoice);
  await expect(row(page, invoice)).toHaveCount(1);
  return row(page, invoice);
}

test("search, detail and a reprint under the sale's own cashier", async ({ app, page, bridge }) => {
  const sale = await shop.sell([{ product_id: kopi.id, qty: 3 }], {}, await env.api.login(cashier));
  await app.open("/penjualan", { as: await env.api.owner() });
  const found = await find(page, sale.invoice_no);
  await expect(found).toContainText("Rina Kasir");
  await expect(found).toContainText("Lunas");
  await page.getByLabel("Cari penjualan").fill("tidak-ada-yang-cocok");
  await expect(page.getByText("Tidak ada penjualan yang cocok")).toBeVisible();

  await (await find(page, sale.invoice_no)).getByRole("button", { name: "Detail" }).click();
  const dialog = page.getByRole("dialog");
  await expect(dialog.getByRole("heading", { level: 2 })).toHaveText(`Detail ${sale.invoice_no}`);
  await expect(dialog).toContainText(`${kopi.name} (pcs)`);
  await expect(dialog).toContainText("Tunai · Lunas");
  await dialog.getByRole("button", { name: "Cetak Struk" }).click();
  await expect.poll(() => bridge.callsOf("print_receipt").length).toBe(1);
  await page.keyboard.press("Escape");

  await row(page, sale.invoice_no).getByRole("button", { name: "Cetak struk" }).click();
  await expect.poll(() => bridge.callsOf("print_receipt").length).toBe(2);
  for (const call of bridge.callsOf("print_receipt")) {
    const lines = String(call.content).split("\n");
    expect(lines.some((l) => l.startsWith(sale.invoice_no))).toBe(true);
    expect(lines.some((l) => l.startsWith("Kasir:Rina Kasir Tunai"))).toBe(true);
  }
});

test("a credit sale edited below its down payment is refused before any request", async ({ app, page }) => {
  // 3 x 5000 with 10000 down.
  const sale = await shop.sell([{ product_id: kopi.id, qty: 3 }], { method: "kredit", paid: 10000, customerId: customer.id });
  await app.open("/penjualan", { as: await env.api.owner() });
  await (await find(page, sale.invoice_no)).getByRole("button", { name: "Edit penjualan" }).click();
  const dialog = page.getByRole("dialog");
  await expect(dialog.getByRole("heading", { level: 2 })).toHaveText(`Edit ${sale.invoice_no}`);
  await expect(dialog).toContainText("Sudah dibayar (termasuk uang muka)");
  await dialog.getByLabel(`Qty ${kopi.name}`).fill("1");
  await expect(dialog.getByTestId("edit-total")).toHaveText("Rp\u00a05.000");
  const puts: string[] = [];
  page.on("request", (r) => {
    if (r.method() === "PUT") puts.push(r.url());
  });
  await dialog.getByRole("button", { name: "Simpan Perubahan" }).click();
  await expect(dialog.getByRole("alert")).toHaveText("Total baru (Rp\u00a05.000) tidak boleh kurang dari sudah dibayar (Rp\u00a010.000)");
  expect(puts).toEqual([]);
});

test("the same product added twice in the edit is one line of 2, saved", async ({ app, page }) => {
  const sale = await shop.sell([{ product_id: kopi.id, qty: 1 }]);
  await app.open("/penjualan", { as: await env.api.owner() });
  await (await find(page, sale.invoice_no)).getByRole("button", { name: "Edit penjualan" }).click();
  const dialog = page.getByRole("dialog");
  for (let i = 0; i < 2; i++) {
    await dialog.getByLabel("Tambah produk").fill(teh.name);
    await dialog.getByRole("button", { name: teh.name, exact: true }).click();
  }
  await expect(dialog.getByTestId("edit-line")).toHaveCount(2);
  await expect(dialog.getByLabel(`Qty ${teh.name}`)).toHaveValue("2");
  await expect(dialog.getByTestId("edit-total")).toHaveText("Rp\u00a013.000");
  await dialog.getByRole("button", { name: "Simpan Perubahan" }).click();
  await expect(dialog).toBeHidden();
  await expect(row(page, sale.invoice_no)).toContainText("Rp\u00a013.000");
  const stored = await shop.call<{ items: { product_id: string; qty: number }[] }>("GET", `/sales/${sale.id}`);
  expect(stored.items.find((i) => i.product_id === teh.id)?.qty).toBe(2);
});

test("a sale with a return offers only its customer and due date, at its own tax", async ({ app, page, bridge }) => {
  // 2 x 5000 at 11 %, then tax switched off and one unit returned.
  await shop.call("PUT", "/settings", { tax_enabled: true, tax_rate: 11 });
  const sale = await shop.sell([{ product_id: kopi.id, qty: 2 }], { method: "kredit", paid: 0, customerId: customer.id });
  await shop.call("PUT", "/settings", { tax_enabled: false });
  const detail = await shop.call<{ items: { id: string }[] }>("GET", `/sales/${sale.id}`);
  await shop.call("POST", `/sales/${sale.id}/returns`, { items: [{ sale_item_id: detail.items[0].id, qty: 1 }] });
  const other = await shop.customer();

  await app.open("/penjualan", { as: await env.api.owner() });
  // The detail and its receipt name the rate the sale was made with, not today's settings.
  await (await find(page, sale.invoice_no)).getByRole("button", { name: "Detail" }).click();
  const dialog = page.getByRole("dialog");
  await expect(dialog).toContainText("PPN (11%)");
  await dialog.getByRole("button", { name: "Cetak Struk" }).click();
  await expect.poll(() => bridge.callsOf("print_receipt").length).toBe(1);
  expect(String(bridge.callsOf("print_receipt")[0].content).split("\n").some((l) => l.startsWith("PPN (11%)"))).toBe(true);
  await page.keyboard.press("Escape");
  await expect(dialog).toBeHidden();

  await row(page, sale.invoice_no).getByRole("button", { name: "Edit penjualan" }).click();
  await expect(dialog.getByRole("note")).toContainText("item dan diskonnya tidak dapat diubah");
  await expect(dialog.getByRole("note")).toContainText("pelanggan dan jatuh tempo");
  await expect(dialog.getByLabel("Tambah produk")).toHaveCount(0);
  await expect(dialog.getByLabel(`Qty ${kopi.name}`)).toHaveCount(0);
  await expect(dialog).toContainText("PPN (11%)");
  await expect(dialog.getByTestId("edit-total")).toHaveText("Rp\u00a011.100");
  const bodies: unknown[] = [];
  page.on("request", (r) => {
    if (r.method() === "PUT") bodies.push(r.postDataJSON());
  });
  await dialog.getByRole("combobox").first().selectOption(other.id);
  await dialog.getByRole("button", { name: "Simpan Perubahan" }).click();
  await expect(dialog).toBeHidden();
  expect(bodies).toHaveLength(1);
  expect(Object.keys(bodies[0] as object).sort()).toEqual(["customer_id", "due_date"]);
  const stored = await shop.call<{ customer_id: string; total: number; tax_amount: number }>("GET", `/sales/${sale.id}`);
  expect([stored.customer_id, stored.total, stored.tax_amount]).toEqual([other.id, 11100, 1100]);
});

test("deleting a sale gives its stock back, as the product screen shows", async ({ app, page }) => {
  const sale = await shop.sell([{ product_id: teh.id, qty: 4 }]);
  const before = (await shop.productById(teh.id))!.stock_base;
  await app.open("/penjualan", { as: await env.api.owner() });
  const questions: string[] = [];
  page.on("dialog", (d) => {
    questions.push(d.message());
    void d.accept();
  });
  await (await find(page, sale.invoice_no)).getByRole("button", { name: "Hapus penjualan" }).click();
  await expect(page.getByText("Tidak ada penjualan yang cocok")).toBeVisible();
  expect(questions).toEqual([`Hapus penjualan ${sale.invoice_no}?\n\nStok barang akan dikembalikan. Tindakan ini tidak dapat dibatalkan.`]);
  expect((await shop.productById(teh.id))!.stock_base).toBe(before + 4);
  await page.getByRole("link", { name: "Produk" }).click();
  await page.getByPlaceholder("Cari nama atau SKU...").fill(teh.name);
  await expect(page.getByTestId("product-row").filter({ hasText: teh.name })).toContainText(`${before + 4} pcs`);
});
