import type { Page } from "@playwright/test";
import { kelvarind } from "./support/harness";
import { CORDLESS, every, gaps, Scanner, WIRED } from "./support/scanner";
import { cartLines, goodWithBarcode as good, money, salesCount as salesCountOf, seedTillShop, soldLines, storedSale as storedSaleOf, till } from "./tillShop";

// What is typed into the payment's amount is read when Enter (or a scanner's Tab) ends it, at any
// key speed: cash typed is the cash paid, a code no cash is joins the cart, and a text that is both
// a product's code and cash paying the sale is asked, with nothing added or stored until answered.
const C = { gula: "8996101234567", gulaShop: "250001", voucher: "20000", kopi: "899300300001" };
const GOODS = [
  good("Gula Bayar", 15500, C.gula, { sku: C.gulaShop }),
  good("Voucher Pulsa 20rb", 1500, C.voucher),
  good("Kopi Cordless", 5000, C.kopi),
];

const { test, env, expect } = kelvarind(async (e) => {
  await seedTillShop(e, {}, GOODS);
});
const storedSale = (page: Page) => storedSaleOf(env, page);
const salesCount = () => salesCountOf(env);
// "20" by hand, then the keypad's 000 key (its three zeros a millisecond apart), then Enter.
const THOUSANDS_KEY = gaps(150, 120, 1, 1, 200);

async function paying(app: { open: (path: string, o: object) => Promise<void> }, page: Page) {
  await app.open("/kasir", { as: await env.api.owner() });
  const t = till(page);
  await t.ready();
  const scanner = await Scanner.of(page, WIRED);
  await scanner.scan(C.gula);
  await expect(t.lines).toHaveCount(1);
  await page.keyboard.press("F5");
  const dialog = t.dialog("Pembayaran");
  const amount = dialog.getByLabel("Jumlah Bayar");
  await expect(amount).toBeFocused();
  await expect(amount).toHaveValue("15500");
  return { t, scanner, dialog, amount };
}

test("a round figure that is also a product's code, typed at any speed, is asked naming both; nothing is added, and Enter pays it", async ({ app, page }) => {
  const { t, scanner, dialog, amount } = await paying(app, page);
  const before = await salesCount();
  const ask = dialog.getByTestId("typed-ask");
  for (const speed of [every(20), every(30), every(40), THOUSANDS_KEY]) {
    await amount.fill("");
    await scanner.scan(C.voucher, speed);
    await expect(ask.getByRole("button")).toHaveText(["Bayar Rp\u00a020.000 (Enter)", "Tambah Voucher Pulsa 20rb (+)"]);
    expect(await cartLines(page)).toEqual(["Gula Bayar pcs x1"]);
    await expect(amount).toHaveValue("20000");
    await expect(dialog.getByTestId("payment-total")).toHaveText(money(15500));
    expect(await salesCount()).toBe(before);
  }
  await page.keyboard.press("Enter");
  await expect(t.notice).toHaveText(/^Transaksi JL-\d{14} selesai — Kembalian Rp\u00a04\.500$/);
  const sale = await storedSale(page);
  expect([sale.total, sale.paid_amount, sale.change_amount]).toEqual([15500, 20000, 4500]);
  expect(soldLines(sale)).toEqual(["Gula Bayar pcs x1"]);
});

test("round figures no product has are the cash paid, typed at 20 ms a key or with the 000 key", async ({ app, page }) => {
  for (const [typed, speed, change] of [
    ["25000", every(20), 9500],
    ["50000", THOUSANDS_KEY, 34500],
  ] as const) {
    const { t, scanner } = await paying(app, page);
    await scanner.scan(typed, speed);
    await expect(t.notice).toHaveText(new RegExp(`^Transaksi JL-\\d{14} selesai — Kembalian ${money(change).replace(".", "\\.")}$`));
    const sale = await storedSale(page);
    expect([sale.total, sale.paid_amount, soldLines(sale)]).toEqual([15500, Number(typed), ["Gula Bayar pcs x1"]]);
  }
});

test("a cordless scanner's code no cash is joins the cart, ended by Enter or Tab, with a pause in it; a six-digit shop code is asked", async ({ app, page }) => {
  const { t, scanner, dialog, amount } = await paying(app, page);
  for (const [speed, end] of [
    [CORDLESS, "Tab"],
    [every(60), "Enter"],
    [every(90), "Enter"],
  ] as const) {
    await scanner.scan(C.kopi, speed, end);
    await expect(amount).toBeFocused();
  }
  await expect.poll(() => cartLines(page)).toEqual(["Gula Bayar pcs x1", "Kopi Cordless pcs x3"]);
  // The amount followed the total all along, selected: the next key replaces it.
  await expect(amount).toHaveValue("30500");
  expect(await amount.evaluate((f: HTMLInputElement) => [f.selectionStart, f.selectionEnd])).toEqual([0, 5]);

  await scanner.scan(C.gulaShop, every(80));
  const ask = dialog.getByTestId("typed-ask");
  await expect(ask.getByRole("button")).toHaveText(["Bayar Rp\u00a0250.001 (Enter)", "Tambah Gula Bayar (+)"]);
  expect(await cartLines(page)).toEqual(["Gula Bayar pcs x1", "Kopi Cordless pcs x3"]);
  await page.keyboard.press("Equal");
  await expect(ask).toHaveCount(0);
  await expect(amount).toHaveValue("46000");
  await page.keyboard.press("Enter");
  await expect(t.notice).toHaveText(/^Transaksi JL-\d{14} selesai$/);
  const sale = await storedSale(page);
  expect([sale.total, sale.paid_amount]).toEqual([46000, 46000]);
  expect(soldLines(sale)).toEqual(["Gula Bayar pcs x2", "Kopi Cordless pcs x3"]);
});

test("a scanner that ends its codes with Tab fills the cart from the search field too", async ({ app, page }) => {
  await app.open("/kasir", { as: await env.api.owner() });
  const t = till(page);
  await t.ready();
  const scanner = await Scanner.of(page, WIRED);
  await scanner.scan(C.kopi, CORDLESS, "Tab");
  await scanner.scan(C.gula, WIRED, "Tab");
  await expect.poll(() => cartLines(page)).toEqual(["Kopi Cordless pcs x1", "Gula Bayar pcs x1"]);
  await expect(t.search).toBeFocused();
  await expect(t.search).toHaveValue("");
});
