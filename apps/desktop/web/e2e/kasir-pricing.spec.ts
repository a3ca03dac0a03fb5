import type { Page } from "@playwright/test";
import { DocumentShop, type ShopProduct } from "./support/documentShop";
import { kelvarind } from "./support/harness";
import { money, till } from "./tillShop";

// The till charges what the server stores, to the rupiah: a tier the quantity does not reach
// prices nothing, through quick cash and through the payment dialog, and short cash is refused
// by the server as by the till.
let shop: DocumentShop;
let telur: ShopProduct;
const { test, env, expect } = kelvarind(async ({ api }) => {
  await api.completeSetup("Toko Uji");
  shop = new DocumentShop(api);
  const supplier = await shop.supplier();
  const name = shop.name("Telur");
  const { id } = await shop.call<{ id: string }>("POST", "/products", {
    name,
    product_type: "barang",
    base_unit_name: "butir",
    price_sell: 2000,
    price_buy_base: 1500,
    stock_base: 0,
    units: [{ unit_name: "butir", conversion_factor: 1, price_sell: 2000, is_base: true, is_default_sale: true }],
    tiers: [{ min_qty: 10, price_per_base_unit: 1800, label: "10+", sort_order: 0 }],
  });
  telur = (await shop.productById(id))!;
  await shop.buy(supplier.id, [{ product_id: telur.id, unit_id: telur.units[0].id, qty: 500, unit_cost: 1500 }]);
  await shop.call("PUT", "/settings", { tax_enabled: true, tax_rate: 11 });
});

interface StoredSale {
  total: number;
  subtotal: number;
  tax_amount: number;
  paid_amount: number;
  change_amount: number;
  payment_status: string;
}

async function storedSale(invoice: string): Promise<StoredSale> {
  const page = await shop.call<{ items: { id: string; invoice_no: string }[] }>("GET", `/sales?page=1&limit=5&search=${invoice}`);
  return shop.call<StoredSale>("GET", `/sales/${page.items.find((s) => s.invoice_no === invoice)!.id}`);
}

async function addTelur(page: Page) {
  const t = till(page);
  await t.search.fill(telur.name);
  await page.getByTestId("product-card").filter({ hasText: telur.name }).click();
  await expect(t.search).toHaveValue("");
}

const invoiceOf = async (page: Page) => /JL-\d{14}/.exec((await till(page).notice.textContent()) ?? "")![0];
const receiptLines = (bridge: { callsOf(n: string): Record<string, unknown>[] }) =>
  String(bridge.callsOf("print_receipt").at(-1)?.content ?? "").split("\n");
const row = (label: string, amount: string) => label + " ".repeat(42 - label.length - amount.length) + amount;

test("one butir below its tier: quick cash pays the server's 2.220 and the receipt owes nothing", async ({ app, page, bridge }) => {
  await app.open("/kasir", { as: await env.api.owner() });
  await addTelur(page);
  await expect(till(page).subtotalOf(0)).toHaveText(money(2000));
  await expect(page.getByTestId("cart-tax")).toHaveText("PPN (11%)" + money(220));
  await expect(page.getByTestId("cart-total")).toHaveText(money(2220));
  await page.keyboard.press("F6");
  await expect(till(page).notice).toHaveText(/^Transaksi JL-\d{14} selesai$/);

  const sale = await storedSale(await invoiceOf(page));
  expect(sale).toMatchObject({ subtotal: 2000, tax_amount: 220, total: 2220, paid_amount: 2220, change_amount: 0, payment_status: "paid" });
  await expect.poll(() => bridge.callsOf("print_receipt").length).toBe(1);
  expect(receiptLines(bridge)).toEqual(expect.arrayContaining([row("TOTAL", "2.220"), row("Bayar", "2.220")]));
});

test("ten butir reach the tier: the payment dialog offers and stores 19.980", async ({ app, page }) => {
  await app.open("/kasir", { as: await env.api.owner() });
  await addTelur(page);
  for (let i = 0; i < 9; i++) await page.keyboard.press("Equal");
  await expect(till(page).subtotalOf(0)).toHaveText(money(18000));
  await expect(page.getByTestId("cart-total")).toHaveText(money(19980));
  await page.keyboard.press("F5");
  const dialog = till(page).dialog("Pembayaran");
  await expect(dialog.getByLabel("Jumlah Bayar")).toHaveValue("19980");
  await page.keyboard.press("Enter");
  await expect(till(page).notice).toHaveText(/^Transaksi JL-\d{14} selesai$/);
  expect(await storedSale(await invoiceOf(page))).toMatchObject({ subtotal: 18000, tax_amount: 1980, total: 19980, paid_amount: 19980, payment_status: "paid" });
});

test("the server refuses short cash on a sale and nothing is stored", async () => {
  const owner = await env.api.owner();
  const before = (await shop.call<{ total: number }>("GET", "/sales?page=1&limit=1")).total;
  // 5.000 + 11 % is 5.550; 1 rupiah paid.
  for (const body of [
    { items: [{ product_id: telur.id, qty: 2.5 }], payment_method: "tunai", paid_amount: 1 },
    { items: [{ product_id: telur.id, qty: 2.5 }], payment_method: "transfer", paid_amount: 5549 },
  ]) {
    const res = await fetch(`${env.server.url}/sales`, {
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: `Bearer ${owner.token}` },
      body: JSON.stringify(body),
    });
    expect(res.status).toBe(400);
    expect(await res.text()).toBe("Jumlah bayar kurang dari total");
  }
  expect((await shop.call<{ total: number }>("GET", "/sales?page=1&limit=1")).total).toBe(before);
  const paid = await shop.call<{ total: number }>("POST", "/sales", { items: [{ product_id: telur.id, qty: 2.5 }], payment_method: "tunai", paid_amount: 5550 });
  expect(paid.total).toBe(5550);
});
