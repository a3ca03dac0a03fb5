import type { Page } from "@playwright/test";
import { kelvarind } from "./support/harness";
import { money, seedTillShop, till, type TillShop } from "./tillShop";

// Selling at the till against the real server: payment, credit, parked carts, receipts.
let shop: TillShop;
const { test, env, expect } = kelvarind(async (e) => {
  shop = await seedTillShop(e, { tax_enabled: true, tax_rate: 11 });
});

interface SaleRow {
  id: string;
  invoice_no: string;
  total: number;
  payment_status: string;
  customer_name: string | null;
}

async function sales(): Promise<{ items: SaleRow[]; total: number }> {
  return env.api.as(await env.api.owner(), "GET", "/sales?page=1&limit=100");
}

async function addByName(page: Page, name: string) {
  const t = till(page);
  await t.search.fill(name);
  await page.getByTestId("product-card").filter({ hasText: name }).click();
  await expect(t.search).toHaveValue("");
}

test("cash with discount and tax: the change, the stored total and the printed receipt", async ({ app, page, bridge }) => {
  await app.open("/kasir", { as: await env.api.owner() });
  const t = till(page);
  await addByName(page, shop.minyak.name);
  for (let i = 0; i < 3; i++) await page.keyboard.press("Equal");
  await expect(page.getByTestId("cart-subtotal")).toHaveText(money(100000));
  await page.keyboard.press("F8");
  await page.keyboard.type("10000");
  await expect(page.getByTestId("cart-tax")).toHaveText("PPN (11%)" + money(9900));
  await expect(page.getByTestId("cart-total")).toHaveText(money(99900));

  await page.keyboard.press("F5");
  const dialog = t.dialog("Pembayaran");
  await expect(dialog.getByLabel("Jumlah Bayar")).toHaveValue("99900");
  await expect(dialog.getByLabel("Jumlah Bayar")).toBeFocused();
  await page.keyboard.type("100000");
  await expect(dialog.getByTestId("amount-box")).toHaveText("Uang Kembali" + money(100));
  await page.keyboard.press("Enter");
  await expect(t.notice).toHaveText(/^Transaksi JL-\d{14} selesai — Kembalian Rp\u00a0100$/);
  await expect(dialog).toBeHidden();
  await expect(t.lines).toHaveCount(0);
  await expect(t.search).toBeFocused();

  const invoice = /JL-\d{14}/.exec((await t.notice.textContent()) ?? "")![0];
  const stored = (await sales()).items.find((s) => s.invoice_no === invoice)!;
  expect(stored.total).toBe(99900);
  await expect.poll(() => bridge.callsOf("print_receipt").length).toBe(1);
  const [print] = bridge.callsOf("print_receipt");
  const lines = String(print.content).split("\n");
  expect(print.paperWidth).toBe("80");
  expect(print.printerName).toBeNull();
  expect(lines).toContain("TOTAL" + " ".repeat(31) + "99.900");
  expect(lines).toContain("Kembali" + " ".repeat(32) + "100");
  expect(lines).toContain("Diskon" + " ".repeat(29) + "-10.000");
  expect(lines.some((l) => l.startsWith(invoice))).toBe(true);
});

test("cash short of the total is refused and nothing is stored", async ({ app, page }) => {
  await app.open("/kasir", { as: await env.api.owner() });
  const t = till(page);
  const before = (await sales()).total;
  await addByName(page, shop.minyak.name);
  await page.keyboard.press("F5");
  const dialog = t.dialog("Pembayaran");
  await page.keyboard.type("20000");
  await expect(dialog.getByTestId("amount-box")).toHaveText("Kurang Bayar" + money(7750));
  await page.keyboard.press("Enter");
  await expect(t.notice).toHaveText("Jumlah bayar kurang dari total");
  await expect(dialog).toBeVisible();
  await expect(t.lines).toHaveCount(1);
  expect((await sales()).total).toBe(before);
});

test("credit: refused without a customer; a quick customer typed whole; down payment 0 opens a receivable", async ({ app, page }) => {
  await app.open("/kasir", { as: await env.api.owner() });
  const t = till(page);
  await addByName(page, shop.minyak.name);
  await page.keyboard.press("F7");
  const dialog = t.dialog("Pembayaran");
  await expect(dialog.getByLabel("Uang Muka (opsional)")).toHaveValue("0");
  await expect(dialog.getByPlaceholder("Cari nama / telepon pelanggan...")).toBeFocused();
  await page.keyboard.press("Enter");
  await expect(t.notice).toHaveText("Pilih pelanggan untuk pembayaran kredit");

  await dialog.getByRole("button", { name: "Tambah Pelanggan Baru" }).click();
  const quick = t.dialog("Tambah Pelanggan Cepat");
  await quick.getByLabel("Nama *").pressSequentially(" Pak Budi ");
  await quick.getByLabel("Telepon").pressSequentially("+62 812-1");
  await quick.getByLabel("Alamat").pressSequentially("Jl. A-1");
  await expect(quick.getByLabel("Telepon")).toHaveValue("+62 812-1");
  await expect(quick.getByLabel("Alamat")).toHaveValue("Jl. A-1");
  await quick.getByRole("button", { name: "Simpan & Pilih" }).click();
  await expect(t.notice).toHaveText('Pelanggan "Pak Budi" ditambahkan');
  await expect(quick).toBeHidden();
  await expect(dialog.getByTestId("chosen-customer")).toHaveText("Pak Budi");

  const amount = dialog.getByLabel("Uang Muka (opsional)");
  for (const [typed, text] of [
    ["30000", "Uang muka melebihi total"],
    ["-5", "Uang muka tidak valid"],
  ]) {
    await amount.fill("");
    await amount.pressSequentially(typed);
    await expect(amount).toHaveValue(typed);
    await page.keyboard.press("Enter");
    await expect(t.notice).toHaveText(text);
  }
  await amount.fill("0");
  await page.keyboard.press("Enter");
  await expect(t.notice).toHaveText(/^Transaksi JL-\d{14} selesai$/);
  const invoice = /JL-\d{14}/.exec((await t.notice.textContent()) ?? "")![0];
  const stored = (await sales()).items.find((s) => s.invoice_no === invoice)!;
  expect([stored.customer_name, stored.payment_status, stored.total]).toEqual(["Pak Budi", "unpaid", 27750]);
  const detail = await env.api.as<{ receivable_id: string | null }>(await env.api.owner(), "GET", `/sales/${stored.id}`);
  expect(detail.receivable_id).not.toBeNull();
});

test("parking: F3 shows Pending (1); Ambil onto a full cart asks, and a refusal keeps both", async ({ app, page }) => {
  await app.open("/kasir", { as: await env.api.owner() });
  const t = till(page);
  await t.scan("8991001");
  await expect(t.lines).toHaveCount(1);
  await page.keyboard.press("F3");
  await expect(t.notice).toHaveText("Pending tersimpan — siap layani pelanggan berikutnya");
  await expect(t.lines).toHaveCount(0);
  await expect(page.getByText("Pending (1)", { exact: true })).toBeVisible({ timeout: 30_000 });
  await expect(page.getByRole("button", { name: "Ambil Pending (F4) (1)" })).toBeVisible();

  await t.scan("Beras Uji");
  await expect(t.lines).toHaveCount(1);
  await page.keyboard.press("F4");
  const dialog = t.dialog("Pending / Parkir");
  const row = dialog.getByRole("listitem");
  await expect(row).toHaveCount(1);
  await expect(row).toContainText("Pending");
  await expect(row).toContainText(`1 item · ${money(2500)} · Administrator`);

  const asked: string[] = [];
  page.once("dialog", (d) => {
    asked.push(d.message());
    void d.dismiss();
  });
  await row.getByRole("button", { name: "Ambil" }).click();
  await expect.poll(() => asked).toEqual(["Keranjang aktif akan diganti. Lanjutkan?"]);
  await expect(t.line(0)).toContainText(shop.beras.name);
  await expect(row).toHaveCount(1);

  page.once("dialog", (d) => void d.accept());
  await row.getByRole("button", { name: "Ambil" }).click();
  await expect(t.notice).toHaveText("Pending dimuat ke keranjang");
  await expect(dialog).toBeHidden();
  await expect(t.lines).toHaveCount(1);
  await expect(t.line(0)).toContainText(shop.mie.name);
  await expect(t.subtotalOf(0)).toHaveText(money(2500));

  // A label, parked with F3 while the dialog stays open; then deleted at once.
  await page.keyboard.press("F4");
  await dialog.getByLabel("Label pending (opsional)").fill("Meja 3");
  await page.keyboard.press("F3");
  await expect(row).toHaveCount(1);
  await expect(row).toContainText("Meja 3");
  await expect(dialog).toBeVisible();
  await expect(dialog.getByLabel("Label pending (opsional)")).toHaveValue("");
  await row.getByRole("button", { name: "Hapus" }).click();
  await expect(dialog.getByText("Tidak ada pending")).toBeVisible();
});

test("a 21st parked cart is refused and the cart stays", async ({ app, page }) => {
  const owner = await env.api.owner();
  const ids: string[] = [];
  for (let i = 0; i < 20; i++) {
    ids.push((await env.api.as<{ id: string }>(owner, "POST", "/pending-sales", { items: [{ product_id: shop.mie.id, qty: 1 }] })).id);
  }
  try {
    await app.open("/kasir", { as: owner });
    const t = till(page);
    await t.scan("8991001");
    await expect(t.lines).toHaveCount(1);
    await page.keyboard.press("F3");
    await expect(t.notice).toHaveText("Maksimum pending tercapai");
    await expect(t.lines).toHaveCount(1);
  } finally {
    for (const id of ids) await env.api.as(owner, "DELETE", `/pending-sales/${id}`);
  }
});

test("below cost: a refusal sends nothing, a confirmation sells", async ({ app, page }) => {
  await app.open("/kasir", { as: await env.api.owner() });
  const t = till(page);
  const before = (await sales()).total;
  await addByName(page, shop.rugi.name);
  const asked: string[] = [];
  page.once("dialog", (d) => {
    asked.push(d.message());
    void d.dismiss();
  });
  await page.keyboard.press("F6");
  await expect.poll(() => asked.length).toBe(1);
  expect(asked[0]).toContain(`• ${shop.rugi.name} (pcs): jual ${money(9000)} ≤ beli ${money(10000)}`);
  await expect(t.lines).toHaveCount(1);
  expect((await sales()).total).toBe(before);

  page.once("dialog", (d) => void d.accept());
  await page.getByRole("button", { name: "Tunai Cepat (F6)" }).click();
  await expect(t.notice).toHaveText(/^Transaksi JL-\d{14} selesai$/);
  expect((await sales()).total).toBe(before + 1);
});

test("with automatic printing off no receipt is fetched or printed; a failed print keeps the sale", async ({ app, page, bridge }) => {
  const owner = await env.api.owner();
  await env.api.as(owner, "PUT", "/settings", { receipt_auto_print: false });
  try {
    await app.open("/kasir", { as: owner });
    const t = till(page);
    const details: string[] = [];
    page.on("request", (r) => {
      if (/\/sales\/[^/?]+$/.test(new URL(r.url()).pathname)) details.push(r.url());
    });
    await addByName(page, shop.minyak.name);
    await page.keyboard.press("F6");
    await expect(t.notice).toHaveText(/^Transaksi JL-\d{14} selesai$/);
    await page.waitForTimeout(500);
    expect([bridge.callsOf("print_receipt").length, details.length]).toEqual([0, 0]);
  } finally {
    await env.api.as(owner, "PUT", "/settings", { receipt_auto_print: true });
  }

  bridge.fail("print_receipt", "Cetak gagal: printer offline");
  await page.reload();
  const t = till(page);
  const before = (await sales()).total;
  await addByName(page, shop.minyak.name);
  await page.keyboard.press("F6");
  await expect(page.getByRole("alert")).toHaveText("Struk tidak dapat dicetak — lihat di Daftar Penjualan");
  expect((await sales()).total).toBe(before + 1);
  await expect(t.lines).toHaveCount(0);
});
