// The shop the till's flows sell from, seeded through the API. Goods get their opening cost
// layers at the server's next start, so the server is started again on the same folder.
import { expect, type Browser, type Page } from "@playwright/test";
import { startApiServer } from "./support/apiServer";
import { BridgeStub } from "./support/bridge";
import { App, type Env } from "./support/harness";
import { SeedApi } from "./support/seed";
import { runSql } from "./support/sqlShop";

export interface Seeded {
  id: string;
  name: string;
}

export interface TillShop {
  mie: Seeded;
  beras: Seeded;
  minyak: Seeded;
  rugi: Seeded;
  langka: Seeded;
  customer: Seeded;
}

const unit = (unit_name: string, conversion_factor: number, price_sell: number, more: Record<string, unknown> = {}) => ({
  unit_name,
  conversion_factor,
  price_sell,
  is_base: conversion_factor === 1,
  is_default_sale: conversion_factor === 1,
  ...more,
});

const PRODUCTS = {
  // pcs and dus of 12, each with a barcode of its own
  mie: {
    name: "Mie Goreng Uji",
    base_unit_name: "pcs",
    price_sell: 2500,
    price_buy_base: 2000,
    stock_base: 1000,
    units: [unit("pcs", 1, 2500, { barcode: "8991001" }), unit("dus", 12, 27000, { barcode: "8991012" })],
  },
  // sold by the kg with quantity tiers
  beras: {
    name: "Beras Uji",
    base_unit_name: "kg",
    price_sell: 16000,
    price_buy_base: 12000,
    stock_base: 1000,
    units: [unit("kg", 1, 16000)],
    tiers: [
      { min_qty: 1, max_qty: 4.9, price_per_base_unit: 15000, label: "Eceran", sort_order: 0 },
      { min_qty: 5, max_qty: 24.9, price_per_base_unit: 14000, label: "Grosir", sort_order: 1 },
      { min_qty: 25, price_per_base_unit: 13000, label: "Partai", sort_order: 2 },
    ],
  },
  minyak: { name: "Minyak Uji", base_unit_name: "btl", price_sell: 25000, price_buy_base: 20000, stock_base: 1000, units: [unit("btl", 1, 25000)] },
  rugi: { name: "Gula Rugi", base_unit_name: "pcs", price_sell: 9000, price_buy_base: 10000, stock_base: 100, units: [unit("pcs", 1, 9000)] },
  langka: { name: "Kopi Langka", base_unit_name: "pcs", price_sell: 10000, price_buy_base: 5000, stock_base: 3, units: [unit("pcs", 1, 10000)] },
};

/** Goods of one unit whose barcode is `barcode`, 5000 in stock, bought at half the price. */
export const goodWithBarcode = (name: string, price: number, barcode: string, more: Record<string, unknown> = {}) => ({
  product_type: "barang",
  name,
  base_unit_name: "pcs",
  price_sell: price,
  price_buy_base: price / 2,
  stock_base: 5000,
  units: [unit("pcs", 1, price, { barcode })],
  ...more,
});

/**
 * `more`: further products, written before the restart so their stock has layers too; `sql`: run
 * on the database while the server is stopped (what an older file may hold).
 */
export async function seedTillShop(env: Env, settings: Record<string, unknown> = {}, more: Record<string, unknown>[] = [], sql?: string): Promise<TillShop> {
  await env.api.completeSetup("Toko Uji");
  const owner = await env.api.owner();
  const shop = {} as TillShop;
  for (const [key, body] of Object.entries(PRODUCTS)) {
    const { id } = await env.api.as<{ id: string }>(owner, "POST", "/products", { product_type: "barang", ...body });
    shop[key as keyof typeof PRODUCTS] = { id, name: body.name };
  }
  for (const body of more) await env.api.as(owner, "POST", "/products", body);
  const customer = await env.api.as<{ id: string }>(owner, "POST", "/customers", { name: "Bu Sri", phone: "0812", credit_limit: 0 });
  shop.customer = { id: customer.id, name: "Bu Sri" };
  await env.api.as(owner, "PUT", "/settings", settings);
  await env.server.stop();
  if (sql) await runSql(env.server.dataDir, sql);
  env.server = await startApiServer({ dataDir: env.server.dataDir });
  env.api = new SeedApi(env.server.url);
  return shop;
}

/** The till's parts a flow reads. */
export function till(page: Page) {
  const lines = page.getByTestId("cart-line");
  return {
    search: page.getByLabel("Cari produk"),
    lines,
    line: (i: number) => lines.nth(i),
    qty: (i: number) => lines.nth(i).getByLabel("Jumlah"),
    subtotalOf: (i: number) => lines.nth(i).getByTestId("line-subtotal"),
    notice: page.getByRole("status"),
    dialog: (title: string) => page.getByRole("dialog").filter({ has: page.getByRole("heading", { name: title }) }),
    async scan(code: string) {
      await this.search.fill(code);
      await this.search.press("Enter");
    },
    async ready() {
      await expect(this.search).toBeFocused();
    },
  };
}

export const money = (n: number) => "Rp\u00a0" + n.toLocaleString("de-DE");

export interface StoredSale {
  id: string;
  invoice_no: string;
  total: number;
  paid_amount: number;
  change_amount: number;
  items: { product_name: string; unit_name: string; qty: number; unit_price: number }[];
}

/** The sale the till's notice names, as the server stored it. */
export async function storedSale(env: Env, page: Page): Promise<StoredSale> {
  const invoice = /JL-\d{14}/.exec((await till(page).notice.textContent()) ?? "")![0];
  const owner = await env.api.owner();
  const list = await env.api.as<{ items: { id: string; invoice_no: string }[] }>(owner, "GET", "/sales?page=1&limit=100");
  const row = list.items.find((s) => s.invoice_no === invoice)!;
  return env.api.as<StoredSale>(owner, "GET", `/sales/${row.id}`);
}

/** The sale the till sent with this Idempotency-Key, as the server stored it. */
export async function saleOfKey(env: Env, key: string): Promise<StoredSale> {
  const owner = await env.api.owner();
  const keyed = await env.api.as<{ items: { id: string }[] }>(owner, "GET", `/sales?idempotency_key=${encodeURIComponent(key)}`);
  return env.api.as<StoredSale>(owner, "GET", `/sales/${keyed.items[0].id}`);
}

/** "name unit xqty" of each stored line, sorted. */
export const soldLines = (sale: StoredSale) => sale.items.map((i) => `${i.product_name} ${i.unit_name} x${i.qty}`).sort();

export async function salesCount(env: Env): Promise<number> {
  return (await env.api.as<{ total: number }>(await env.api.owner(), "GET", "/sales?page=1&limit=1")).total;
}

/** "name unit xqty" of each cart line, in cart order. */
export function cartLines(page: Page): Promise<string[]> {
  return page.getByTestId("cart-line").evaluateAll((lines) =>
    lines.map((line) => {
      const name = line.querySelector(".truncate")?.textContent ?? "";
      const select = line.querySelector<HTMLSelectElement>('select[aria-label="Satuan"]');
      const unit = select ? (select.selectedOptions[0]?.textContent ?? "") : (line.querySelector("span.ml-1")?.textContent ?? "");
      const qty = line.querySelector<HTMLInputElement>('input[aria-label="Jumlah"]')?.value ?? "";
      return `${name} ${unit} x${qty}`;
    }),
  );
}

/** The owner at another PC: `path` in a browser context of its own. */
export async function ownerElsewhere(browser: Browser, env: Env, path: string): Promise<{ page: Page; close: () => Promise<void> }> {
  const context = await browser.newContext();
  await new BridgeStub(env.server.url).install(context);
  const page = await context.newPage();
  await new App(page, env).open(path, { as: await env.api.owner() });
  return { page, close: () => context.close() };
}
