import type { Browser, Page } from "@playwright/test";
import { BridgeStub } from "./support/bridge";
import { DocumentShop, type Party, type ShopProduct } from "./support/documentShop";
import { App, kelvarind } from "./support/harness";
import type { Credentials } from "./support/seed";

// Receivables and payables: paying, refusals, receipts with what was paid before, permissions,
// and two PCs paying one receivable at once.
let shop: DocumentShop;
let gula: ShopProduct;
let supplier: Party;
let customer: Party;
let manager: Credentials;
const { test, env, expect } = kelvarind(async ({ api }) => {
  await api.completeSetup("Toko Uji");
  shop = new DocumentShop(api);
  supplier = await shop.supplier();
  customer = await shop.customer();
  gula = await shop.product(shop.name("Gula"), [{ unit_name: "pcs", conversion_factor: 1 }], 5000, 3000);
  await shop.buy(supplier.id, [{ product_id: gula.id, unit_id: gula.units[0].id, qty: 500, unit_cost: 3000 }]);
  manager = await api.createUser("manager");
});

/** A credit sale of `qty` x 5000 with a down payment. */
const creditSale = (qty: number, paid = 0) =>
  shop.sell([{ product_id: gula.id, qty }], { method: "kredit", paid, customerId: customer.id });

const today = () => {
  const d = new Date();
  return `${String(d.getDate()).padStart(2, "0")}/${String(d.getMonth() + 1).padStart(2, "0")}/${d.getFullYear()}`;
};

const row = (page: Page, text: string) => page.getByRole("row").filter({ hasText: text });

/** The receipt lines of the last print. */
const lastReceipt = (bridge: BridgeStub) => String(bridge.callsOf("print_receipt").at(-1)?.content ?? "").split("\n");

async function openPayment(page: Page, invoice: string) {
  await page.getByLabel("Cari").fill(invoice);
  await row(page, invoice).getByRole("button", { name: "Pembayaran", exact: true }).click();
  return page.getByRole("dialog");
}

test("a credit sale is paid off from the list and its receipt says LUNAS", async ({ app, page, bridge }) => {
  const sale = await creditSale(2);
  await app.open("/piutang", { as: await env.api.owner() });
  await page.getByLabel("Cari").fill(sale.invoice_no);
  await expect(row(page, sale.invoice_no)).toContainText("Belum lunas");
  await expect(row(page, sale.invoice_no).getByRole("button", { name: "Cetak struk pembayaran" })).toHaveCount(0);

  const dialog = await openPayment(page, sale.invoice_no);
  await expect(dialog.getByRole("heading", { name: "Pembayaran Piutang" })).toBeVisible();
  await expect(dialog).toContainText(`${customer.name} — Sisa: Rp\u00a010.000`);
  await expect(dialog.getByLabel("Tanggal Bayar")).toHaveValue(today());
  await expect(dialog.getByLabel("Jumlah")).toHaveValue("10000");
  await dialog.getByRole("button", { name: "Bayar" }).click();
  await expect(dialog).toBeHidden();

  await expect(row(page, sale.invoice_no)).toContainText("Lunas");
  await expect(row(page, sale.invoice_no).getByRole("button", { name: "Pembayaran", exact: true })).toHaveCount(0);
  const receipt = lastReceipt(bridge);
  expect(receipt.map((l) => l.trim())).toEqual(expect.arrayContaining(["BUKTI PELUNASAN PIUTANG", "LUNAS", `Pelanggan: ${customer.name}`]));
});

test("an overpayment is refused in the dialog, which keeps the amount; no amount, no payment", async ({ app, page }) => {
  const sale = await creditSale(2);
  await app.open("/piutang", { as: await env.api.owner() });
  const dialog = await openPayment(page, sale.invoice_no);
  const amount = dialog.getByLabel("Jumlah");
  const pay = dialog.getByRole("button", { name: "Bayar" });
  for (const text of ["", "0", "-5"]) {
    await amount.fill(text);
    await expect(pay).toBeDisabled();
  }
  await amount.fill("20000");
  await pay.click();
  await expect(dialog.getByRole("alert")).toHaveText("Jumlah melebihi piutang");
  await expect(amount).toHaveValue("20000");
  await expect(dialog.getByLabel("Tanggal Bayar")).toHaveValue(today());
  expect((await shop.receivableOf(sale.invoice_no)).paid_amount).toBe(0);
});

test("receipts printed again count the down payment as paid before", async ({ app, page, bridge }) => {
  // 10000 with 4000 down, then the 6000 left in one payment.
  const sale = await creditSale(2, 4000);
  const debt = await shop.receivableOf(sale.invoice_no);
  const note = shop.name("pelunasan");
  await shop.call("POST", `/receivables/${debt.id}/payments`, { amount: 6000, payment_method: "tunai", paid_at: "2024-03-05", note });

  await app.open("/piutang", { as: await env.api.owner() });
  await page.getByLabel("Cari").fill(sale.invoice_no);
  await row(page, sale.invoice_no).getByRole("button", { name: "Cetak struk pembayaran" }).click();
  const dialog = page.getByRole("dialog");
  await expect(dialog.getByRole("heading")).toHaveText(`Cetak Pembayaran — ${sale.invoice_no}`);
  await expect(dialog).toContainText(`${customer.name} — Total piutang Rp\u00a010.000`);
  // The down payment has a row of its own, before the recorded payment.
  await expect(dialog.getByRole("row").nth(1)).toContainText("(Uang muka)");
  await dialog.getByRole("row").filter({ hasText: "05/03/2024" }).getByRole("button", { name: "Cetak struk", exact: true }).click();
  await expect.poll(() => bridge.callsOf("print_receipt").length).toBe(1);
  const fromHistory = lastReceipt(bridge);
  expect(fromHistory.map((l) => l.trim())).toContain("LUNAS");
  expect(fromHistory.find((l) => l.startsWith("Sudah dibayar"))).toMatch(/10\.000$/);
  await page.keyboard.press("Escape");

  // The payment list finds the debt although the search (the note) leaves it out of the debt list.
  await page.getByRole("tab", { name: "Daftar Pembayaran" }).click();
  await page.getByLabel("Cari").fill(note);
  await row(page, note).getByRole("button", { name: "Cetak struk", exact: true }).click();
  await expect.poll(() => bridge.callsOf("print_receipt").length).toBe(2);
  expect(lastReceipt(bridge)).toEqual(fromHistory);
});

test("the debt list pages on the server, newest first, with the sums of every matching debt", async ({ app, page }) => {
  // 26 credit sales of 5000 to one customer: the first paid off, the others 1000 down.
  const buyer = await shop.customer();
  const sales = [];
  for (let i = 0; i < 26; i++) sales.push(await shop.sell([{ product_id: gula.id, qty: 1 }], { method: "kredit", paid: i === 0 ? 5000 : 1000, customerId: buyer.id }));
  await app.open("/piutang", { as: await env.api.owner() });
  await page.getByLabel("Cari").fill(buyer.name);
  const figures = () => Promise.all(["Total Piutang", "Dibayar", "Sisa"].map((f) => page.getByTestId(`figure-${f}`).textContent()));
  await expect(row(page, sales[25].invoice_no)).toBeVisible();
  await expect(page.getByTestId("pager-page")).toHaveText("Halaman 1 / 2");
  await expect.poll(figures).toEqual(["Rp\u00a0130.000", "Rp\u00a030.000", "Rp\u00a0100.000"]);
  await page.getByRole("button", { name: "Halaman berikutnya" }).click();
  await expect(row(page, sales[0].invoice_no)).toContainText("Lunas");
  await expect(page.getByRole("row")).toHaveCount(2);

  await page.getByLabel("Status").selectOption("unpaid");
  await expect(page.getByTestId("pager-page")).toHaveText("Halaman 1 / 1");
  await expect(row(page, sales[0].invoice_no)).toHaveCount(0);
  await expect(page.getByRole("row")).toHaveCount(26);
  await expect.poll(figures).toEqual(["Rp\u00a0125.000", "Rp\u00a025.000", "Rp\u00a0100.000"]);
});

test("without payables.write the payables screen offers neither payment nor its edit", async ({ app, page }) => {
  const purchase = await shop.buy(supplier.id, [{ product_id: gula.id, unit_id: gula.units[0].id, qty: 2, unit_cost: 3000 }], "kredit", 1000);
  const payables = await shop.call<{ id: string; invoice_no: string }[]>("GET", `/payables?search=${purchase.invoice_no}`);
  await shop.call("POST", `/payables/${payables[0].id}/payments`, { amount: 1000, payment_method: "tunai", paid_at: "2024-03-05" });

  await app.open("/hutang", { as: await env.api.login(manager) });
  await page.getByLabel("Cari").fill(purchase.invoice_no);
  const debt = row(page, purchase.invoice_no);
  await expect(debt).toContainText("Sebagian");
  await expect(debt.getByRole("button", { name: "Cetak struk pembayaran" })).toBeVisible();
  await expect(debt.getByRole("button", { name: "Pembayaran", exact: true })).toHaveCount(0);
  await page.getByRole("tab", { name: "Daftar Pembayaran" }).click();
  const payment = row(page, purchase.invoice_no);
  await expect(payment.getByRole("button", { name: "Cetak struk", exact: true })).toBeVisible();
  await expect(payment.getByRole("button", { name: "Edit pembayaran" })).toHaveCount(0);
});

async function secondPage(browser: Browser): Promise<{ app: App; close: () => Promise<void> }> {
  const context = await browser.newContext({ locale: "id-ID" });
  await new BridgeStub(env.server.url).install(context);
  const page = await context.newPage();
  return { app: new App(page, env), close: () => context.close() };
}

test("two PCs paying the whole remainder at once: one payment is stored", async ({ app, page, browser }) => {
  const sale = await creditSale(3, 5000);
  const other = await secondPage(browser);
  try {
    const owner = await env.api.owner();
    await app.open("/piutang", { as: owner });
    await other.app.open("/piutang", { as: owner });
    const dialogs = [await openPayment(page, sale.invoice_no), await openPayment(other.app.page, sale.invoice_no)];
    await Promise.all(dialogs.map((d) => d.getByRole("button", { name: "Bayar" }).click()));
    // One dialog closes; the other stays with the refusal.
    await expect.poll(async () => (await Promise.all(dialogs.map((d) => d.isVisible()))).filter(Boolean).length).toBe(1);
    const refused = (await dialogs[0].isVisible()) ? dialogs[0] : dialogs[1];
    await expect(refused.getByRole("alert")).toHaveText("Jumlah melebihi piutang");
    await expect(refused.getByLabel("Jumlah")).toHaveValue("10000");
    const debt = await shop.receivableOf(sale.invoice_no);
    const stored = await shop.call<unknown[]>("GET", `/receivables/${debt.id}/payments`);
    expect([stored.length, debt.paid_amount, debt.status]).toEqual([1, 15000, "paid"]);
  } finally {
    await other.close();
  }
});

test("a debt list the server refuses says so in the server's words, and Coba lagi loads it", async ({ app, page }) => {
  const sale = await creditSale(1);
  const text = "Gagal membaca database dari disk: disk I/O error (errno 5). Periksa disk, lalu coba lagi.";
  const refused = (url: URL) => url.pathname === "/receivables";
  await page.route(refused, (route) =>
    route.request().method() === "GET"
      ? route.fulfill({ status: 500, contentType: "text/plain; charset=utf-8", headers: { "Access-Control-Allow-Origin": "*" }, body: text })
      : route.continue(),
  );
  await app.open("/piutang", { as: await env.api.owner() });
  const failure = page.getByRole("alert").filter({ hasText: text });
  await expect(failure).toBeVisible();
  await expect(page.getByText("Belum ada piutang")).toHaveCount(0);
  await expect(page.getByTestId("figure-Total Piutang")).toHaveCount(0);

  await page.unroute(refused);
  await failure.getByRole("button", { name: "Coba lagi" }).click();
  await expect(row(page, sale.invoice_no)).toBeVisible();
  await expect(failure).toHaveCount(0);
});
