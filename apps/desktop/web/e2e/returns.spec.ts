import type { Page } from "@playwright/test";
import { DocumentShop, type Party, type ShopProduct } from "./support/documentShop";
import { kelvarind } from "./support/harness";

// Sale and purchase returns through the one return dialog: picking the invoice, quantities,
// the refund choice, the printed note, a return being changed, and what a return forbids.
let shop: DocumentShop;
let supplier: Party;
let customer: Party;
let kopi: ShopProduct;
const { test, env, expect } = kelvarind(async ({ api }) => {
  await api.completeSetup("Toko Uji");
  shop = new DocumentShop(api);
  supplier = await shop.supplier();
  customer = await shop.customer();
  kopi = await shop.product(shop.name("Kopi"), [{ unit_name: "pcs", conversion_factor: 1 }], 5000, 3000);
  await shop.buy(supplier.id, [{ product_id: kopi.id, unit_id: kopi.units[0].id, qty: 300, unit_cost: 3000 }]);
});

const row = (page: Page, text: string) => page.getByRole("row").filter({ hasText: text });
const receipts = (bridge: { callsOf(n: string): Record<string, unknown>[] }) => bridge.callsOf("print_receipt").map((c) => String(c.content));

async function pick(page: Page, docWord: string, invoice: string) {
  await page.getByRole("button", { name: "Buat Retur" }).click();
  const dialog = page.getByRole("dialog");
  await expect(dialog.getByRole("heading", { level: 2 })).toHaveText(`Buat Retur ${docWord}`);
  const search = dialog.getByLabel(`Cari Invoice ${docWord}`);
  // One character lists nothing yet.
  await search.fill(invoice.slice(0, 1));
  await expect(dialog.getByLabel("Pilihan faktur")).toHaveCount(0);
  await search.fill(invoice);
  await dialog.getByRole("button", { name: new RegExp(invoice) }).click();
  return dialog;
}

test("a sale return of one piece is listed and its note printed; cash sales get no receivable refund", async ({ app, page, bridge }) => {
  const sale = await shop.sell([{ product_id: kopi.id, qty: 3 }]);
  await app.open("/penjualan", { as: await env.api.owner() });
  await page.getByRole("tab", { name: "Retur Penjualan" }).click();
  const dialog = await pick(page, "Penjualan", sale.invoice_no);
  await expect(dialog).toContainText(`Faktur: ${sale.invoice_no}`);
  const refund = dialog.getByLabel("Metode Refund");
  await expect(refund).toHaveValue("tunai");
  await expect(refund.locator("option")).toHaveText(["Tunai", "Transfer", "QRIS"]);
  const save = dialog.getByRole("button", { name: "Simpan Retur" });
  await expect(save).toBeDisabled();
  await dialog.getByLabel(`Qty retur ${kopi.name}`).fill("1");
  await expect(dialog.getByTestId("return-total")).toHaveText("Rp\u00a05.000");
  await save.click();
  await expect(dialog).toBeHidden();

  const listed = row(page, sale.invoice_no);
  await expect(listed).toContainText(/RT-\d{14}/);
  await expect(listed).toContainText("Tunai");
  await expect.poll(() => receipts(bridge).length).toBe(1);
  expect(receipts(bridge)[0].split("\n").map((l) => l.trim())).toContain("NOTA RETUR PENJUALAN");
});

test("a fully returned invoice offers nothing new, but its return can still be changed", async ({ app, page }) => {
  const sale = await shop.sell([{ product_id: kopi.id, qty: 2 }]);
  const lines = await shop.call<{ items: { sale_item_id: string }[] }>("GET", `/sales/${sale.id}/returnable`);
  await shop.call("POST", `/sales/${sale.id}/returns`, { items: [{ sale_item_id: lines.items[0].sale_item_id, qty: 2 }] });

  await app.open("/penjualan", { as: await env.api.owner() });
  await page.getByRole("tab", { name: "Retur Penjualan" }).click();
  const dialog = await pick(page, "Penjualan", sale.invoice_no);
  await expect(dialog.getByRole("alert")).toHaveText("Semua item pada faktur ini sudah diretur");
  await expect(dialog.getByLabel("Cari Invoice Penjualan")).toHaveValue(sale.invoice_no);
  await page.keyboard.press("Escape");

  await row(page, sale.invoice_no).getByRole("button", { name: "Edit retur" }).click();
  const edit = page.getByRole("dialog");
  await expect(edit.getByRole("heading", { level: 2 })).toHaveText("Edit Retur Penjualan");
  const line = edit.getByRole("row").filter({ hasText: kopi.name });
  // Terjual, Sudah Retur, Sisa: the return's own two count as open again.
  await expect(line.getByRole("cell")).toHaveText([`${kopi.name} (pcs)`, "2", "2", "2", ""]);
  await expect(edit.getByLabel(`Qty retur ${kopi.name}`)).toHaveValue("2");
  await edit.getByLabel(`Qty retur ${kopi.name}`).fill("1");
  await edit.getByRole("button", { name: "Simpan Perubahan" }).click();
  await expect(edit).toBeHidden();
  await expect(row(page, sale.invoice_no)).toContainText("Rp\u00a05.000");
});

test("a credit sale's return reduces the receivable by default", async ({ app, page }) => {
  const sale = await shop.sell([{ product_id: kopi.id, qty: 4 }], { method: "kredit", paid: 0, customerId: customer.id });
  await app.open("/penjualan", { as: await env.api.owner() });
  await page.getByRole("tab", { name: "Retur Penjualan" }).click();
  const dialog = await pick(page, "Penjualan", sale.invoice_no);
  const refund = dialog.getByLabel("Metode Refund");
  await expect(refund).toHaveValue("kredit");
  await expect(refund.locator("option:checked")).toHaveText("Kurangi piutang");
  await dialog.getByLabel(`Qty retur ${kopi.name}`).fill("1");
  await dialog.getByRole("button", { name: "Simpan Retur" }).click();
  await expect(dialog).toBeHidden();
  await expect(row(page, sale.invoice_no)).toContainText("Kurangi piutang");
  expect((await shop.receivableOf(sale.invoice_no)).amount).toBe(15000);
});

test("a purchase return takes stock out; the purchase can then no longer be deleted", async ({ app, page, bridge }) => {
  const purchase = await shop.buy(supplier.id, [{ product_id: kopi.id, unit_id: kopi.units[0].id, qty: 10, unit_cost: 3000 }]);
  const before = (await shop.productById(kopi.id))!.stock_base;
  await app.open("/pembelian", { as: await env.api.owner() });
  await page.getByRole("tab", { name: "Retur Pembelian" }).click();
  const dialog = await pick(page, "Pembelian", purchase.invoice_no);
  await expect(dialog).toContainText(`Faktur: ${purchase.invoice_no} · ${supplier.name}`);
  await expect(dialog.getByLabel("Metode Refund")).toHaveCount(0);
  await expect(dialog.getByRole("columnheader", { name: "Dibeli" })).toBeVisible();
  await dialog.getByLabel(`Qty retur ${kopi.name}`).fill("2");
  await dialog.getByRole("button", { name: "Simpan Retur" }).click();
  await expect(dialog).toBeHidden();
  await expect(row(page, purchase.invoice_no)).toContainText("Rp\u00a06.000");
  await expect.poll(() => receipts(bridge).length).toBe(1);
  expect(receipts(bridge)[0].split("\n").map((l) => l.trim())).toContain("NOTA RETUR PEMBELIAN");
  expect((await shop.productById(kopi.id))!.stock_base).toBe(before - 2);

  await page.getByRole("tab", { name: "Input Pembelian" }).click();
  page.on("dialog", (d) => void d.accept());
  await row(page, purchase.invoice_no).getByRole("button", { name: "Hapus pembelian" }).click();
  await expect(page.getByRole("alert").filter({ hasText: "Pembelian tidak dapat dihapus karena sudah ada retur" })).toBeVisible();
});
