import type { Page } from "@playwright/test";
import { DocumentShop, type Party, type ShopProduct } from "./support/documentShop";
import { kelvarind, type App } from "./support/harness";

// The money the screens show agrees with the money that moved: a credit return past what is
// owed, a cash sale's return handed back in cash, the profit statement of a discounted receipt, payment times in the shop's zone and the
// receipt of a down payment.
let shop: DocumentShop;
let customer: Party;
let kopi: ShopProduct;
const { test, env, expect } = kelvarind(async ({ api }) => {
  await api.completeSetup("Toko Uji");
  shop = new DocumentShop(api);
  const supplier = await shop.supplier();
  customer = await shop.customer();
  kopi = await shop.product(shop.name("Kopi"), [{ unit_name: "pcs", conversion_factor: 1 }], 1000, 600);
  await shop.buy(supplier.id, [{ product_id: kopi.id, unit_id: kopi.units[0].id, qty: 2000, unit_cost: 600 }]);
});

const rp = (text: string) => `Rp\u00a0${text}`;
const row = (page: Page, text: string) => page.getByRole("row").filter({ hasText: text });
const receipts = (bridge: { callsOf(n: string): Record<string, unknown>[] }) => bridge.callsOf("print_receipt").map((c) => String(c.content).split("\n"));
const creditSale = (qty: number, paid: number) => shop.sell([{ product_id: kopi.id, qty }], { method: "kredit", paid, customerId: customer.id });

/** The owner's sale return dialog at the sale with this invoice number. */
async function saleReturnDialog(app: App, page: Page, invoiceNo: string) {
  await app.open("/penjualan", { as: await env.api.owner() });
  await page.getByRole("tab", { name: "Retur Penjualan" }).click();
  await page.getByRole("button", { name: "Buat Retur" }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByLabel("Cari Invoice Penjualan").fill(invoiceNo);
  await dialog.getByRole("button", { name: new RegExp(invoiceNo) }).click();
  return dialog;
}

/** The question before deleting the return listed with this invoice number, answered yes or no. */
function deleteQuestion(page: Page, invoiceNo: string, answer: "accept" | "dismiss"): Promise<string> {
  const asked = new Promise<string>((resolve) =>
    page.once("dialog", (d) => {
      resolve(d.message());
      void d[answer]();
    }),
  );
  void row(page, invoiceNo).getByRole("button", { name: "Hapus retur" }).click();
  return asked;
}

interface Summary {
  [key: string]: number;
}
const report = async (name: string) => {
  const now = new Date();
  const day = `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, "0")}-${String(now.getDate()).padStart(2, "0")}`;
  return shop.call<{ summary: Summary; items: Record<string, unknown>[] }>("GET", `/reports/${name}?date_from=${day}&date_to=${day}&limit=100`);
};

test("a credit return past what is owed says and records the cash refund; receivable, sale and reports agree", async ({ app, page, bridge }) => {
  // 51.000 on credit with 49.000 down: 2.000 is owed; 8.000 comes back.
  const sale = await creditSale(51, 49000);
  const owner = await env.api.owner();
  const dialog = await saleReturnDialog(app, page, sale.invoice_no);
  await expect(dialog.getByLabel("Metode Refund")).toHaveValue("kredit");
  await dialog.getByLabel(`Qty retur ${kopi.name}`).fill("2");
  await expect(dialog.getByTestId("return-total")).toHaveText(rp("2.000"));
  await expect(dialog.getByTestId("return-cash-refund")).toHaveCount(0);
  await dialog.getByLabel(`Qty retur ${kopi.name}`).fill("8");
  await expect(dialog.getByTestId("return-cash-refund")).toHaveText(`Kembalikan tunai ${rp("6.000")}`);
  await dialog.getByRole("button", { name: "Simpan Retur" }).click();
  await expect(dialog).toBeHidden();

  // The note says it too.
  await expect.poll(() => receipts(bridge).length).toBe(1);
  const note = receipts(bridge)[0];
  expect(note.find((l) => l.startsWith("TOTAL RETUR"))).toMatch(/ 8\.000$/);
  expect(note.find((l) => l.startsWith("Kembalikan tunai"))).toMatch(/ 6\.000$/);

  // Paid never above the amount: 43.000 of 43.000, nothing left, "Lunas".
  const debt = await shop.receivableOf(sale.invoice_no);
  expect(debt).toMatchObject({ amount: 43000, paid_amount: 43000, status: "paid" });
  const stored = await shop.call<{ paid_amount: number; payment_status: string }>("GET", `/sales/${sale.id}`);
  expect(stored).toMatchObject({ paid_amount: 43000, payment_status: "paid" });
  await app.open("/piutang", { as: owner });
  await page.getByLabel("Cari").fill(sale.invoice_no);
  await expect(row(page, sale.invoice_no)).toContainText("Lunas");
  await expect(row(page, sale.invoice_no)).toContainText(rp("0"));
  await expect(row(page, sale.invoice_no)).not.toContainText("-Rp");

  const returns = await report("sale-returns");
  const mine = returns.items.find((r) => r.sale_invoice_no === sale.invoice_no)!;
  expect(mine).toMatchObject({ total: 8000, cash_refund: 6000 });
  const receivables = await report("receivables");
  const open = receivables.items.find((r) => r.invoice_no === sale.invoice_no)!;
  expect(open).toMatchObject({ amount: 43000, paid_amount: 43000, remaining: 0 });
  await app.open("/laporan/retur-penjualan", { as: owner });
  await expect(row(page, sale.invoice_no)).toContainText(rp("6.000"));

  // Deleting it takes the 6.000 back from the customer: the confirmation says so.
  await app.open("/penjualan", { as: owner });
  await page.getByRole("tab", { name: "Retur Penjualan" }).click();
  expect(await deleteQuestion(page, sale.invoice_no, "accept")).toContain(`Terima kembali tunai ${rp("6.000")}`);
  await expect.poll(async () => (await shop.receivableOf(sale.invoice_no)).paid_amount).toBe(49000);
});

test("a cash sale's return hands its value back in cash: the dialog, the note, the list, the report and the delete question say so", async ({ app, page, bridge }) => {
  // 2 x 1.400 paid 5.000; one comes back, refunded in cash.
  const sale = await shop.call<{ id: string; invoice_no: string }>("POST", "/sales", {
    items: [{ product_id: kopi.id, qty: 2, unit_price_override: 1400 }],
    payment_method: "tunai",
    paid_amount: 5000,
  });
  const dialog = await saleReturnDialog(app, page, sale.invoice_no);
  await expect(dialog.getByLabel("Metode Refund")).toHaveValue("tunai");
  await dialog.getByLabel(`Qty retur ${kopi.name}`).fill("1");
  await expect(dialog.getByTestId("return-cash-refund")).toHaveText(`Kembalikan tunai ${rp("1.400")}`);
  // Refunded another way, nothing goes back over the counter.
  await dialog.getByLabel("Metode Refund").selectOption("qris");
  await expect(dialog.getByTestId("return-cash-refund")).toHaveCount(0);
  await dialog.getByLabel("Metode Refund").selectOption("tunai");
  await dialog.getByRole("button", { name: "Simpan Retur" }).click();
  await expect(dialog).toBeHidden();

  await expect.poll(() => receipts(bridge).length).toBe(1);
  const note = receipts(bridge)[0];
  expect(note.find((l) => l.startsWith("TOTAL RETUR"))).toMatch(/ 1\.400$/);
  expect(note.find((l) => l.startsWith("Kembalikan tunai"))).toMatch(/ 1\.400$/);
  const listed = await shop.call<{ items: { return_no: string; cash_refund: number }[] }>("GET", `/sale-returns?sale_id=${sale.id}`);
  expect(listed.items.map((r) => r.cash_refund)).toEqual([1400]);
  const mine = (await report("sale-returns")).items.find((r) => r.sale_invoice_no === sale.invoice_no)!;
  expect(mine).toMatchObject({ total: 1400, cash_refund: 1400 });

  expect(await deleteQuestion(page, sale.invoice_no, "dismiss")).toContain(`Terima kembali tunai ${rp("1.400")} dari pelanggan.`);
});

test("a discounted sale returned whole gives back what it took, in the dialog as on the server", async ({ app, page }) => {
  // 10 x 1.000 with 500 off the receipt: the sale took 9.500.
  const sale = await shop.call<{ id: string; invoice_no: string }>("POST", "/sales", {
    items: [{ product_id: kopi.id, qty: 10 }],
    discount: 500,
    payment_method: "tunai",
    paid_amount: 9500,
  });
  const dialog = await saleReturnDialog(app, page, sale.invoice_no);
  await dialog.getByLabel(`Qty retur ${kopi.name}`).fill("3");
  await expect(dialog.getByTestId("return-total")).toHaveText(rp("2.850"));
  await dialog.getByLabel(`Qty retur ${kopi.name}`).fill("10");
  await expect(dialog.getByTestId("return-total")).toHaveText(rp("9.500"));
  await dialog.getByRole("button", { name: "Simpan Retur" }).click();
  await expect(dialog).toBeHidden();
  const returnable = await shop.call<{ returned_total: number; returnable_total: number }>("GET", `/sales/${sale.id}/returnable`);
  expect(returnable).toMatchObject({ returned_total: 9500, returnable_total: 0 });
});

test("the profit statement takes the receipt discount off revenue, in the view as in the server's figures", async ({ app, page }) => {
  await shop.call("POST", "/sales", {
    items: [{ product_id: kopi.id, qty: 731 }],
    discount: 2000,
    payment_method: "tunai",
    paid_amount: 729000,
  });
  const { summary } = await report("profit");
  expect(summary.sale_discount).toBeGreaterThanOrEqual(2000);
  expect(summary.net_revenue).toBe(summary.gross_revenue - summary.sale_discount - summary.return_total);
  const money = (n: number) => rp(n.toLocaleString("de-DE"));

  await app.open("/laporan/laba", { as: await env.api.owner() });
  const statement = page.getByTestId("statement");
  await expect(row(page, "Diskon Penjualan")).toHaveText(`Diskon Penjualan(${money(summary.sale_discount)})`);
  await expect(statement.getByRole("row").filter({ hasText: "Total Pendapatan" })).toHaveText(`Total Pendapatan${money(summary.net_revenue)}`);
  // The dashboard's goods and services are the day's line subtotals, the sales report's; the
  // receipt discount sets them apart from the day's sales, and their cards say so.
  const dashboard = await shop.call<Summary>("GET", "/reports/dashboard");
  const sales = (await report("sales")).summary;
  expect([dashboard.sales_barang_today, dashboard.sales_jasa_today]).toEqual([sales.revenue_barang, sales.revenue_jasa]);
  expect(dashboard.sales_barang_today + dashboard.sales_jasa_today).toBeGreaterThan(dashboard.sales_today);
  await app.open("/laporan", { as: await env.api.owner() });
  await expect(page.getByText("Subtotal baris, sebelum diskon nota dan pajak")).toHaveCount(2);
});

test.describe("in Jakarta", () => {
  test.use({ timezoneId: "Asia/Jakarta" });

  test("a payment made now shows the shop's local time; one dated another day shows its day alone", async ({ app, page }) => {
    const sale = await creditSale(10, 0);
    const debt = await shop.receivableOf(sale.invoice_no);
    await shop.call("POST", `/receivables/${debt.id}/payments`, { amount: 1000, payment_method: "tunai", paid_at: "2024-03-05" });

    await app.open("/piutang", { as: await env.api.owner() });
    await page.getByLabel("Cari").fill(sale.invoice_no);
    await row(page, sale.invoice_no).getByRole("button", { name: "Pembayaran", exact: true }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByLabel("Jumlah").fill("2000");
    const jakarta = (d: Date) =>
      new Intl.DateTimeFormat("en-GB", { timeZone: "Asia/Jakarta", day: "2-digit", month: "2-digit", year: "numeric", hour: "2-digit", minute: "2-digit", hourCycle: "h23" })
        .format(d)
        .replace(",", "");
    const before = jakarta(new Date());
    await dialog.getByRole("button", { name: "Bayar" }).click();
    await expect(dialog).toBeHidden();
    const after = jakarta(new Date());

    await page.getByRole("tab", { name: "Daftar Pembayaran" }).click();
    await page.getByLabel("Cari").fill(sale.invoice_no);
    const rows = page.getByRole("row").filter({ hasText: sale.invoice_no });
    await expect(rows).toHaveCount(2);
    const texts = await rows.allTextContents();
    expect(texts.some((t) => t.includes(before) || t.includes(after))).toBe(true);
    const dated = texts.find((t) => t.includes("05/03/2024"))!;
    expect(dated).not.toMatch(/05\/03\/2024 \d{2}:\d{2}/);
    // The server stored the moment, in UTC, and the day alone.
    const stored = await shop.call<{ paid_at: string }[]>("GET", `/receivables/${debt.id}/payments`);
    expect(stored.map((p) => p.paid_at).sort()).toEqual([expect.stringMatching(/^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/), "2024-03-05"].sort());
  });
});

test("a debt with only a down payment prints that down payment's receipt", async ({ app, page, bridge }) => {
  // 10.000 with 4.000 down and nothing paid since.
  const sale = await creditSale(10, 4000);
  await app.open("/piutang", { as: await env.api.owner() });
  await page.getByLabel("Cari").fill(sale.invoice_no);
  await row(page, sale.invoice_no).getByRole("button", { name: "Cetak struk pembayaran" }).click();
  const dialog = page.getByRole("dialog");
  await expect(dialog).not.toContainText("Belum ada pembayaran");
  const down = dialog.getByRole("row").filter({ hasText: "(Uang muka)" });
  await expect(down).toContainText(rp("4.000"));
  await down.getByRole("button", { name: "Cetak struk", exact: true }).click();
  await expect.poll(() => receipts(bridge).length).toBe(1);
  const lines = receipts(bridge)[0];
  expect(lines.find((l) => l.startsWith("Sudah dibayar"))).toMatch(/ 4\.000$/);
  expect(lines.find((l) => l.startsWith("Sisa"))).toMatch(/ 6\.000$/);
});
