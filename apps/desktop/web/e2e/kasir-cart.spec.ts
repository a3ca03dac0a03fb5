import { kelvarind } from "./support/harness";
import { Scanner, WIRED } from "./support/scanner";
import { cartLines, goodWithBarcode, money, seedTillShop, till, type TillShop } from "./tillShop";

// The cart at the till: scanning, units, tiers and the keyboard. Nothing is sold here.
let shop: TillShop;
// A barcode two products hold, as an older file or a restored archive may have it: the server no
// longer writes such a code, so it is written straight into the database.
const SHARED = "8992002000024";
const { test, env, expect } = kelvarind(async (e) => {
  shop = await seedTillShop(
    e,
    {},
    [goodWithBarcode("Gula Pasir Gulaku", 17000, SHARED), goodWithBarcode("Gula Pasir Curah 1kg", 16000, "8992002000017")],
    `UPDATE product_units SET barcode = '${SHARED}' WHERE barcode = '8992002000017';`,
  );
});

test("a dus barcode adds one dus; = re-prices, - stops at 1; a unit change merges lines", async ({ app, page }) => {
  await app.open("/kasir", { as: await env.api.owner() });
  const t = till(page);
  await t.ready();

  await t.scan("8991012");
  await expect(t.lines).toHaveCount(1);
  await expect(t.line(0)).toContainText(shop.mie.name);
  await expect(t.line(0).getByLabel("Satuan")).toHaveValue(/.+/);
  await expect(t.line(0).getByLabel("Satuan").locator("option:checked")).toHaveText("dus");
  await expect(t.subtotalOf(0)).toHaveText(money(27000));
  await expect(t.search).toHaveValue("");

  await page.keyboard.press("Equal");
  await expect(t.qty(0)).toHaveValue("2");
  await expect(t.subtotalOf(0)).toHaveText(money(54000));
  await page.keyboard.press("Minus");
  await page.keyboard.press("Minus");
  await expect(t.qty(0)).toHaveValue("1");
  await expect(t.search).toHaveValue("");

  // The pcs barcode gives a second line; moving it to dus merges it into the first.
  await t.scan("8991001");
  await expect(t.lines).toHaveCount(2);
  await expect(t.subtotalOf(1)).toHaveText(money(2500));
  await t.line(1).getByLabel("Satuan").selectOption({ label: "dus" });
  await expect(t.lines).toHaveCount(1);
  await expect(t.qty(0)).toHaveValue("2");
  await expect(t.subtotalOf(0)).toHaveText(money(54000));
  await expect(t.line(0)).toHaveAttribute("aria-current", "true");
});

test("kg tiers: 3 kg give Rp 45.000, 30 kg Rp 390.000; a typed 1.5 is 1, a 0 changes nothing", async ({ app, page }) => {
  await app.open("/kasir", { as: await env.api.owner() });
  const t = till(page);
  await t.search.fill("Beras Uji");
  await page.getByTestId("product-card").filter({ hasText: shop.beras.name }).click();
  await expect(t.subtotalOf(0)).toHaveText(money(15000));
  await expect(t.line(0)).toContainText("Eceran");
  await expect(t.search).toBeFocused();

  for (const [typed, qty, amount, tier] of [
    ["3", "3", 45000, "Eceran"],
    ["30", "30", 390000, "Partai"],
    ["1.5", "1", 15000, "Eceran"],
    ["0", "1", 15000, "Eceran"],
  ] as const) {
    await t.qty(0).fill(typed);
    await t.qty(0).press("Enter");
    await expect(t.search).toBeFocused();
    await expect(t.qty(0)).toHaveValue(qty);
    await expect(t.subtotalOf(0)).toHaveText(money(amount));
    await expect(t.line(0)).toContainText(tier);
  }
  await expect(page.getByTestId("cart-subtotal")).toHaveText(money(15000));
});

test("an unknown code keeps the search text and says so", async ({ app, page }) => {
  await app.open("/kasir", { as: await env.api.owner() });
  const t = till(page);
  await t.scan("XYZ");
  await expect(t.notice).toHaveText("Barcode tidak ditemukan: XYZ");
  await expect(t.search).toHaveValue("XYZ");
  await expect(t.lines).toHaveCount(0);
});

test("F5 never reloads, - and = never type, Delete and the arrows act on the cart", async ({ app, page }) => {
  await app.open("/kasir", { as: await env.api.owner() });
  const t = till(page);
  await t.ready();
  await page.evaluate(() => ((window as unknown as { stayed: boolean }).stayed = true));

  // F5 on an empty cart does nothing at all.
  await page.keyboard.press("F5");
  await expect(page.getByRole("dialog")).toHaveCount(0);

  // Typed by a person; a scanner's burst keeps them as part of its code (kasir-scanner).
  await t.search.pressSequentially("a-b=c", { delay: 60 });
  await expect(t.search).toHaveValue("abc");
  await t.scan("8991001");
  await expect(t.lines).toHaveCount(1);
  await t.scan("8991012");
  await expect(t.lines).toHaveCount(2);
  await t.scan("8991001");
  await expect(t.qty(0)).toHaveValue("2");
  await expect(t.line(0)).toHaveAttribute("aria-current", "true");
  await page.keyboard.press("ArrowDown");
  await expect(t.line(1)).toHaveAttribute("aria-current", "true");
  await page.keyboard.press("ArrowDown");
  await expect(t.line(1)).toHaveAttribute("aria-current", "true");
  await page.keyboard.press("Delete");
  await expect(t.lines).toHaveCount(1);
  await expect(t.line(0)).toHaveAttribute("aria-current", "true");
  await expect(t.qty(0)).toHaveValue("2");

  for (const key of ["F5", "F9", "F10", "F11"]) await page.keyboard.press(key);
  await expect(t.dialog("Pembayaran")).toBeVisible();
  await page.keyboard.press("Escape");
  await expect(page.getByRole("dialog")).toHaveCount(0);
  expect(await page.evaluate(() => (window as unknown as { stayed?: boolean }).stayed)).toBe(true);

  await page.keyboard.press("F1");
  await expect(t.dialog("Shortcut Keyboard").getByRole("row")).toHaveCount(15);
  // The shortcut list has no fields: the cart keys still act behind it.
  await page.keyboard.press("Equal");
  await expect(t.qty(0)).toHaveValue("3");
  await page.keyboard.press("F1");
  await expect(page.getByRole("dialog")).toHaveCount(0);

  await page.keyboard.press("F8");
  await expect(page.getByLabel("Diskon")).toBeFocused();
  await page.keyboard.press("F2");
  await expect(t.search).toBeFocused();
});

test("the cart outlives the screen; pictures are hidden by the stored flag", async ({ app, page }) => {
  await app.open("/kasir", { as: await env.api.owner() });
  const t = till(page);
  await t.scan("8991001");
  await expect(t.lines).toHaveCount(1);
  await page.getByRole("link", { name: "Penjualan" }).click();
  await page.getByRole("link", { name: "Kasir" }).click();
  await expect(t.lines).toHaveCount(1);

  await page.getByTitle("Sembunyikan gambar produk").click();
  expect(await app.storage("kelvarind_kasir_show_images")).toBe("0");
  await page.reload();
  await expect(page.getByTitle("Tampilkan gambar produk")).toBeVisible();
  await expect(t.lines).toHaveCount(0);
});

test("category chips filter the grid; a click on the chosen one clears it", async ({ app, page }) => {
  const owner = await env.api.owner();
  const { id } = await env.api.as<{ id: string }>(owner, "POST", "/categories", { name: "Sembako Uji", for_type: "barang" });
  await env.api.as(owner, "POST", "/products", { name: "Telur Uji", product_type: "barang", base_unit_name: "butir", price_sell: 2000, category_id: id });
  await app.open("/kasir", { as: owner });
  const cards = page.getByTestId("product-card");
  await expect(cards.filter({ hasText: shop.mie.name })).toHaveCount(1);
  const chip = page.getByRole("button", { name: "Sembako Uji" });
  await chip.click();
  await expect(chip).toHaveAttribute("aria-pressed", "true");
  await expect(page.getByRole("button", { name: "Semua" })).toHaveAttribute("aria-pressed", "false");
  await expect(cards).toHaveCount(1);
  await expect(cards).toContainText("Telur Uji");
  await chip.click();
  await expect(page.getByRole("button", { name: "Semua" })).toHaveAttribute("aria-pressed", "true");
  await expect(cards.filter({ hasText: shop.mie.name })).toHaveCount(1);
});

test("a barcode two products hold adds nothing unasked: the till lists both and the cashier picks, from the search field and from the payment", async ({ app, page }) => {
  await app.open("/kasir", { as: await env.api.owner() });
  const t = till(page);
  await t.ready();
  await t.scan(SHARED);
  const choice = t.dialog(`Pilih produk — ${SHARED}`);
  await expect(choice).toContainText(`Kode ${SHARED} dipakai lebih dari satu produk. Pilih yang dijual:`);
  const rows = choice.getByRole("button", { name: /Gula Pasir/ });
  // As the server lists them, by name.
  await expect(rows).toHaveText(["Gula Pasir Curah 1kg — pcs" + money(16000), "Gula Pasir Gulaku — pcs" + money(17000)]);
  expect(await cartLines(page)).toEqual([]);
  await rows.nth(0).click();
  await expect.poll(() => cartLines(page)).toEqual(["Gula Pasir Curah 1kg pcs x1"]);
  await expect(t.search).toBeFocused();

  // Scanned into the payment's amount: the same choice, over the payment, whose amount follows.
  await page.keyboard.press("F5");
  const amount = t.dialog("Pembayaran").getByLabel("Jumlah Bayar");
  await expect(amount).toBeFocused();
  await (await Scanner.of(page, WIRED)).scan(SHARED);
  await expect(rows).toHaveCount(2);
  await rows.nth(1).click();
  await expect.poll(() => cartLines(page)).toEqual(["Gula Pasir Curah 1kg pcs x1", "Gula Pasir Gulaku pcs x1"]);
  await expect(amount).toBeFocused();
  await expect(amount).toHaveValue("33000");
});
