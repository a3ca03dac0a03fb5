import type { Page } from "@playwright/test";
import { kelvarind } from "./support/harness";
import { CORDLESS, every, gaps, Scanner, WIRED } from "./support/scanner";
import { cartLines, goodWithBarcode as good, money, salesCount as salesCountOf, seedTillShop, soldLines, storedSale as storedSaleOf, till } from "./tillShop";

// What is typed into the payment's amount is read when Enter (or a scanner's Tab) ends it, at any
// key speed: cash typed is the cash paid, a code that could not be the cash paid joins the cart, a
// text that is both a product's code and cash paying the sale is asked, with nothing added or
// stored until answered, and a code short of the sale is said to be the product's code too.
const C = {
  gula: "8996101234567",
  gulaShop: "250001",
  voucher: "20000",
  kopi: "899300300001",
  kopiko: "89912345",
  token: "100000",
  beras: "8996109000005",
  aquaBtl: "8992600000012",
};
const GOODS = [
  good("Gula Bayar", 15500, C.gula, { sku: C.gulaShop }),
  good("Voucher Pulsa 20rb", 1500, C.voucher),
  good("Kopi Cordless", 5000, C.kopi),
  good("Permen Kopiko", 500, C.kopiko),
  good("Token Listrik 100rb", 101500, C.token),
  good("Beras Karung", 210000, C.beras),
  {
    ...good("Aqua Botol 600ml", 4000, C.aquaBtl),
    units: [
      { unit_name: "btl", conversion_factor: 1, price_sell: 4000, barcode: C.aquaBtl, is_base: true, is_default_sale: true },
      { unit_name: "dus", conversion_factor: 24, price_sell: 90000, is_base: false, is_default_sale: false },
    ],
  },
];
/** A hand on the keypad: 100-130 ms a key. */
const HAND = { minMs: 100, maxMs: 130 };

const { test, env, expect } = kelvarind(async (e) => {
  await seedTillShop(e, {}, GOODS);
});
const storedSale = (page: Page) => storedSaleOf(env, page);
const salesCount = () => salesCountOf(env);
// "20" by hand, then the keypad's 000 key (its three zeros a millisecond apart), then Enter.
const THOUSANDS_KEY = gaps(150, 120, 1, 1, 200);

async function paying(app: { open: (path: string, o: object) => Promise<void> }, page: Page, code = C.gula, total = 15500) {
  await app.open("/kasir", { as: await env.api.owner() });
  const t = till(page);
  await t.ready();
  const scanner = await Scanner.of(page, WIRED);
  await scanner.scan(code);
  await expect(t.lines).toHaveCount(1);
  await page.keyboard.press("F5");
  const dialog = t.dialog("Pembayaran");
  const amount = dialog.getByLabel("Jumlah Bayar");
  await expect(amount).toBeFocused();
  await expect(amount).toHaveValue(String(total));
  return { t, scanner, dialog, amount };
}

test("a round figure that is also a product's code, typed at any speed, is asked naming both; nothing is added, and Enter pays it", async ({ app, page }) => {
  const { t, scanner, dialog, amount } = await paying(app, page);
  const before = await salesCount();
  const ask = dialog.getByTestId("typed-ask");
  for (const speed of [every(15), every(20), every(30), every(40), THOUSANDS_KEY]) {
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

test("an EAN-8 and a six-digit shop code no customer pays as cash for the sale join the cart unasked, from a scanner at 8 ms or a hand at 100-130 ms", async ({ app, page }) => {
  test.setTimeout(120_000);
  const { t, scanner, dialog, amount } = await paying(app, page);
  const before = await salesCount();
  const expected = [
    ["Gula Bayar pcs x1", "Permen Kopiko pcs x1"],
    ["Gula Bayar pcs x2", "Permen Kopiko pcs x1"],
    ["Gula Bayar pcs x2", "Permen Kopiko pcs x2"],
    ["Gula Bayar pcs x3", "Permen Kopiko pcs x2"],
  ];
  let step = 0;
  for (const speed of [WIRED, HAND]) {
    for (const code of [C.kopiko, C.gulaShop]) {
      await scanner.scan(code, speed);
      await expect.poll(() => cartLines(page)).toEqual(expected[step++]);
      await expect(dialog.getByTestId("typed-ask")).toHaveCount(0);
    }
  }
  // The amount followed the total all along.
  await expect(amount).toHaveValue(String(3 * 15500 + 2 * 500));
  expect(await salesCount()).toBe(before);
  await page.keyboard.press("Enter");
  await expect(t.notice).toHaveText(/^Transaksi JL-\d{14} selesai$/);
  const sale = await storedSale(page);
  expect([sale.total, sale.paid_amount, sale.change_amount, soldLines(sale)]).toEqual([47500, 47500, 0, ["Gula Bayar pcs x3", "Permen Kopiko pcs x2"]]);
});

test("a product's code written as cash short of the sale says so beside the shortfall; + adds it, and nothing is stored before", async ({ app, page }) => {
  const { t, scanner, dialog, amount } = await paying(app, page, C.beras, 210000);
  const before = await salesCount();
  await scanner.scan(C.token, HAND);
  await expect(t.notice).toHaveText("Jumlah bayar kurang dari total");
  await expect(dialog.getByTestId("amount-box")).toHaveText("Kurang Bayar" + money(110000));
  const note = dialog.getByTestId("typed-also-code");
  await expect(note).toContainText("100000 juga kode produk Token Listrik 100rb.");
  await expect(note.getByRole("button")).toHaveText("Tambah Token Listrik 100rb (+)");
  expect([await cartLines(page), await salesCount()]).toEqual([["Beras Karung pcs x1"], before]);
  await page.keyboard.press("Equal");
  await expect(note).toHaveCount(0);
  await expect(amount).toHaveValue("311500");
  await page.keyboard.press("Enter");
  await expect(t.notice).toHaveText(/^Transaksi JL-\d{14} selesai$/);
  expect(soldLines(await storedSale(page))).toEqual(["Beras Karung pcs x1", "Token Listrik 100rb pcs x1"]);
});

test("a click outside the question keeps it answerable by its keys; Escape closes the question alone", async ({ app, page }) => {
  const { t, scanner, dialog, amount } = await paying(app, page);
  const ask = dialog.getByTestId("typed-ask");
  await scanner.scan(C.voucher, every(30));
  await expect(ask).toBeVisible();
  // The backdrop, then the dialog's own total: neither closes nor hides the question.
  await page.mouse.click(5, 5);
  await dialog.getByTestId("payment-total").click();
  await expect(ask).toBeVisible();
  await page.keyboard.press("Escape");
  await expect(ask).toHaveCount(0);
  await expect(dialog).toBeVisible();
  await expect(amount).toHaveValue("20000");
  // Its next Enter asks again; + after another click outside takes the product.
  await page.keyboard.press("Enter");
  await expect(ask).toBeVisible();
  await page.mouse.click(5, 5);
  await page.keyboard.press("Equal");
  await expect(ask).toHaveCount(0);
  expect(await cartLines(page)).toEqual(["Gula Bayar pcs x1", "Voucher Pulsa 20rb pcs x1"]);
  await expect(amount).toHaveValue("17000");
  await page.keyboard.press("Enter");
  await expect(t.notice).toHaveText(/^Transaksi JL-\d{14} selesai$/);
});

test("a cordless scanner's codes no cash is join the cart scanned back to back while the server is slow, ended by Enter or Tab, with a pause in one; a six-digit shop code joins it too", async ({ app, page }) => {
  const { t, scanner, dialog, amount } = await paying(app, page);
  // A slow server: a code's lookup is answered only when the test says, so each code below ends
  // while the one before it is still being looked up.
  let slow = true;
  const held: (() => void)[] = [];
  await page.route(
    (url) => url.pathname === "/products" && url.searchParams.has("barcode"),
    async (route) => {
      if (slow) await new Promise<void>((resolve) => held.push(resolve));
      await route.continue().catch(() => undefined);
    },
  );
  const answerOne = async () => {
    await expect.poll(() => held.length).toBeGreaterThan(0);
    held.shift()!();
  };
  await scanner.scan(C.kopi, CORDLESS, "Tab");
  await expect(amount).toBeFocused();
  await scanner.scan(C.kopi, every(60), "Enter");
  // The third code's first keys come in before the two before it are answered.
  await scanner.scan(C.kopi.slice(0, 6), every(90), null);
  await answerOne();
  await answerOne();
  // Both are out of the field, which holds the third code's keys alone.
  await expect.poll(() => cartLines(page)).toEqual(["Gula Bayar pcs x1", "Kopi Cordless pcs x2"]);
  await expect(amount).toHaveValue(C.kopi.slice(0, 6));
  await scanner.scan(C.kopi.slice(6), every(90), "Enter");
  await answerOne();
  slow = false;
  await expect(amount).toBeFocused();
  await expect.poll(() => cartLines(page)).toEqual(["Gula Bayar pcs x1", "Kopi Cordless pcs x3"]);
  await expect(dialog.getByTestId("typed-ask")).toHaveCount(0);
  // The amount followed the total all along, selected: the next key replaces it.
  await expect(amount).toHaveValue("30500");
  expect(await amount.evaluate((f: HTMLInputElement) => [f.selectionStart, f.selectionEnd])).toEqual([0, 5]);

  await scanner.scan(C.gulaShop, every(80));
  await expect(amount).toHaveValue("46000");
  await expect(dialog.getByTestId("typed-ask")).toHaveCount(0);
  await page.keyboard.press("Enter");
  await expect(t.notice).toHaveText(/^Transaksi JL-\d{14} selesai$/);
  const sale = await storedSale(page);
  expect([sale.total, sale.paid_amount]).toEqual([46000, 46000]);
  expect(soldLines(sale)).toEqual(["Gula Bayar pcs x2", "Kopi Cordless pcs x3"]);
});

test("a scanner that ends its codes with Tab fills the cart from the search field too; a name typed fast and Tabbed is no scan", async ({ app, page }) => {
  await app.open("/kasir", { as: await env.api.owner() });
  const t = till(page);
  await t.ready();
  const scanner = await Scanner.of(page, WIRED);
  await scanner.scan(C.kopi, CORDLESS, "Tab");
  await scanner.scan(C.gula, WIRED, "Tab");
  await expect.poll(() => cartLines(page)).toEqual(["Kopi Cordless pcs x1", "Gula Bayar pcs x1"]);
  await expect(t.search).toBeFocused();
  await expect(t.search).toHaveValue("");
  // No product's exact code: the Tab moves the focus on, as it does, and nothing is asked.
  await scanner.scan("aqua", every(60), "Tab");
  await expect(t.search).not.toBeFocused();
  await expect(t.search).toHaveValue("aqua");
  await expect(page.getByRole("dialog")).toHaveCount(0);
  expect(await cartLines(page)).toEqual(["Kopi Cordless pcs x1", "Gula Bayar pcs x1"]);
});
