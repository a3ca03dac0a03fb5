import { Buffer } from "node:buffer";
import { readFileSync } from "node:fs";
import ExcelJS from "exceljs";
import type { Page } from "@playwright/test";
import { defaultSaleUnit, namedUnits, type Product } from "../src/lib/pricing";
import { kelvarind } from "./support/harness";
import { ADMIN } from "./support/seed";

// The system tab's data panels against the real server: workbook export and import, the
// template, and emptying the database (the database archive: database-backup.spec.ts).
const { test, env, expect } = kelvarind(async ({ api }) => {
  await api.completeSetup("Toko Cadangan");
  const owner = await api.owner();
  await api.as(owner, "POST", "/categories", { name: "Minuman Dingin", for_type: "barang" });
  await api.as(owner, "POST", "/customers", { name: "Bu Ani", phone: "0812", credit_limit: 250000 });
});

const SHEETS: [string, string[]][] = [
  ["Info", ["Kunci", "Nilai"]],
  ["Kategori", ["id", "nama", "untuk_tipe", "aktif"]],
  ["Produk", ["id", "nama", "sku", "tipe", "satuan_dasar", "harga_beli", "harga_jual", "stok", "min_stok", "id_kategori", "aktif"]],
  ["Satuan", ["id", "id_produk", "nama_satuan", "konversi", "barcode", "harga_beli", "harga_jual", "satuan_dasar", "default_jual"]],
  ["HargaGrosir", ["id_produk", "qty_min", "qty_max", "harga_per_satuan_dasar", "label", "urutan"]],
  ["Pelanggan", ["id", "nama", "telepon", "alamat", "limit_kredit"]],
  ["Supplier", ["id", "nama", "telepon", "alamat", "termin_hari"]],
  ["SatuanPreset", ["id", "nama"]],
  ["KategoriPengeluaran", ["id", "nama", "aktif"]],
];

const owner = () => env.api.owner();
const status = (page: Page) => page.getByRole("status");
/** The lines of the panel's result, as the screen breaks them. */
const lines = async (page: Page, role: "status" | "alert") => (await page.getByRole(role).innerText()).split("\n");
const alert = (page: Page) => page.getByRole("alert");
const openSystem = async (page: Page) => page.getByRole("tab", { name: "Sistem" }).click();
const acceptDialogs = (page: Page) => page.on("dialog", (d) => void d.accept());
type Named = { id: string; name: string };
const ids = async (path: string) => (await env.api.as<Named[]>(await owner(), "GET", path)).map((r) => `${r.id} ${r.name}`).sort();

test("the export has the nine sheets in order and imports back with every id kept", async ({ app, bridge, page }) => {
  bridge.answer("save_backup_file", "/home/toko/data.xlsx");
  acceptDialogs(page);
  await app.open("/pengaturan", { as: await owner() });
  await openSystem(page);
  await page.getByRole("button", { name: "Ekspor Data Master" }).click();
  await expect(status(page)).toHaveText("Data diekspor: /home/toko/data.xlsx");
  const [saved] = bridge.callsOf("save_backup_file");
  expect(saved.filename).toMatch(/^kelvarind-data-\d{4}-\d{2}-\d{2}\.xlsx$/);

  const book = new ExcelJS.Workbook();
  await book.xlsx.load(new Uint8Array(Buffer.from(saved.base64Data as string, "base64")).buffer);
  expect(book.worksheets.map((s) => s.name)).toEqual(SHEETS.map(([name]) => name));
  for (const [name, headers] of SHEETS) expect((book.getWorksheet(name)!.getRow(1).values as unknown[]).slice(1)).toEqual(headers);

  const before = { categories: await ids("/categories"), customers: await ids("/customers"), products: await ids("/products") };
  bridge.answer("pick_excel_file", "/home/toko/data.xlsx").answer("read_file_base64", saved.base64Data);
  await page.getByRole("button", { name: "Upload Excel" }).click();
  await expect(status(page)).toHaveText(/^Import selesai: /);
  // Every row carries its id and its stored values: none added, changed or passed over.
  expect((await lines(page, "status"))[0]).toMatch(/^Import selesai: tidak ada perubahan \(\d+ tidak berubah\)\.$/);
  expect((await lines(page, "status")).filter((l) => / ditambah, /.test(l) && !/^Sheet '[^']+': 0 ditambah, 0 diubah, \d+ tidak berubah, 0 dilewati\.$/.test(l))).toEqual([]);
  expect(bridge.callsOf("read_file_base64")).toEqual([{ path: "/home/toko/data.xlsx" }]);
  expect({ categories: await ids("/categories"), customers: await ids("/customers"), products: await ids("/products") }).toEqual(before);
});

test("the template imports with its unit and tier rows counted as skipped", async ({ app, bridge, page }) => {
  bridge.answer("save_backup_file", "/home/toko/template.xlsx");
  acceptDialogs(page);
  await app.open("/pengaturan", { as: await owner() });
  await openSystem(page);
  await page.getByRole("button", { name: "Unduh Template Contoh" }).click();
  await expect(status(page)).toHaveText("Template disimpan: /home/toko/template.xlsx");
  const [saved] = bridge.callsOf("save_backup_file");
  expect(saved.filename).toBe("kelvarind-template-import.xlsx");

  bridge.answer("pick_excel_file", "/home/toko/template.xlsx").answer("read_file_base64", saved.base64Data);
  await page.getByRole("button", { name: "Upload Excel" }).click();
  await expect(status(page)).toBeVisible();
  expect(await lines(page, "status")).toEqual(
    expect.arrayContaining([
      "Sheet 'Satuan': 0 dipakai, 2 dilewati.",
      "- baris 2, 3 dilewati: id_produk kosong.",
      "Sheet 'HargaGrosir': 0 dipakai, 1 dilewati.",
      "- baris 2 dilewati: id_produk kosong.",
    ]),
  );
  const [product] = await env.api.as<{ name: string; units: { unit_name: string }[] }[]>(await owner(), "GET", "/products?search=Contoh%20Produk%20A");
  expect(product.units.map((u) => u.unit_name)).toEqual(["pcs"]);

  // A cancelled pick says nothing.
  bridge.answer("pick_excel_file", null);
  await page.getByRole("button", { name: "Upload Excel" }).click();
  await expect.poll(() => bridge.callsOf("pick_excel_file").length).toBe(2);
  await expect(page.getByRole("button", { name: "Upload Excel" })).toBeEnabled();
  await expect(status(page)).toHaveCount(0);
  await expect(alert(page)).toHaveCount(0);
});

// Made once with LibreOffice 7.4 from the .fods sources beside them:
// soffice --headless --convert-to xlsx <name>.fods. It stores booleans as <c t="b"><f>FALSE()</f><v>0</v></c>.
const fixture = (name: string) => readFileSync(new URL(`./fixtures/${name}`, import.meta.url)).toString("base64");

test("a workbook saved by LibreOffice imports its booleans, texts of numbers and renamed headers", async ({ app, bridge, page }) => {
  acceptDialogs(page);
  await app.open("/pengaturan", { as: await owner() });
  await openSystem(page);
  const upload = async (base64: string) => {
    bridge.answer("pick_excel_file", "/home/toko/lo.xlsx").answer("read_file_base64", base64);
    await page.getByRole("button", { name: "Upload Excel" }).click();
  };

  // Eleven products, three cells wrong: each named with its row; nothing is sent.
  const imports = bridge.callsOf("read_file_base64").length;
  await upload(fixture("kelvarind-libreoffice-salah.xlsx"));
  await expect(alert(page)).toHaveText(
    [
      `Sheet 'Produk' baris 4, kolom harga_jual: "27.500" bisa dibaca 27500 atau 27,5. Ketik 27500 atau 27,5 sesuai maksudnya.`,
      "Sheet 'Produk' baris 6, kolom harga_jual: berisi tanggal 01/02/2026, bukan angka. Ubah format sel menjadi angka, lalu ketik angkanya (misalnya 27500).",
      "Sheet 'Produk' baris 12, kolom min_stok: Stok minimum tidak valid (-1). Ketik angka dari 0 sampai 1.000.000.000.",
      "Tidak ada data yang diimpor. Perbaiki file lalu unggah lagi.",
    ].join("\n"),
    { useInnerText: true },
  );
  expect(bridge.callsOf("read_file_base64")).toHaveLength(imports + 1);
  expect(await env.api.as<unknown[]>(await owner(), "GET", "/products?search=Produk%20Salah")).toEqual([]);

  await upload(Buffer.from("nama;harga\r\nTeh;5000\r\n").toString("base64"));
  await expect(alert(page)).toHaveText("File ini berisi teks (misalnya .csv), bukan workbook .xlsx: simpan sebagai .xlsx di aplikasi spreadsheet, lalu unggah lagi.");

  await upload(fixture("kelvarind-libreoffice.xlsx"));
  await expect(status(page)).toBeVisible();
  expect(await lines(page, "status")).toEqual([
    "Import selesai: 6 ditambah.",
    "Sheet 'Kategori': 1 ditambah, 0 diubah, 0 tidak berubah, 0 dilewati.",
    "Sheet 'Produk': 1 ditambah, 0 diubah, 0 tidak berubah, 0 dilewati.",
    "Sheet 'Satuan': 2 dipakai, 0 dilewati.",
    "Sheet 'Pelanggan': 1 ditambah, 0 diubah, 0 tidak berubah, 0 dilewati.",
    "Sheet 'Supplier': 1 ditambah, 0 diubah, 0 tidak berubah, 0 dilewati.",
    "Sheet 'SatuanPreset': 1 ditambah, 0 diubah, 0 tidak berubah, 0 dilewati.",
    "Sheet 'KategoriPengeluaran': 1 ditambah, 0 diubah, 0 tidak berubah, 0 dilewati.",
    "Sheet 'Pelanggan Baru' tidak dikenal, dilewati. Namanya mirip sheet 'Pelanggan': jika barisnya untuk 'Pelanggan', pindahkan ke sheet itu.",
    "Sheet tidak ditemukan, dianggap kosong: 'HargaGrosir'.",
  ]);
  const session = await owner();
  const get = <T,>(path: string) => env.api.as<T>(session, "GET", path);
  expect((await get<{ id: string; is_active: boolean }[]>("/categories")).find((c) => c.id === "lo-kat")?.is_active).toBe(false);
  expect((await get<{ id: string; is_active: boolean }[]>("/expense-categories")).find((c) => c.id === "lo-listrik")?.is_active).toBe(false);
  expect((await get<{ id: string; credit_limit: number }[]>("/customers")).find((c) => c.id === "lo-sari")?.credit_limit).toBe(1000000);
  expect((await get<{ id: string; payment_terms_days: number }[]>("/suppliers")).find((s) => s.id === "lo-maju")?.payment_terms_days).toBe(14);
  const [teh] = await get<{ price_buy_base: number; price_sell: number; units: { unit_name: string; conversion_factor: number; price_buy: number; is_base: boolean }[] }[]>(
    "/products?search=Teh%20Botol%20LO",
  );
  expect([teh.price_buy_base, teh.price_sell]).toEqual([9500.5, 12500]);
  expect(teh.units.map((u) => [u.unit_name, u.conversion_factor, u.price_buy, u.is_base])).toEqual([
    ["gelas", 1, 9500.5, true],
    ["pak", 12, 110000, false],
  ]);
});

// Saved by other programs: the openpyxl ones by fixtures/kelvarind-openpyxl.py (Debian's
// python3-openpyxl 3.0), "-rumus-libreoffice" is "-rumus" opened and saved again by LibreOffice
// 7.4, and "-judul" is made from its .fods as above under LANG=id_ID.UTF-8.
interface WorkbookCase {
  label: string;
  file: () => Promise<string> | string;
  /** The refusal's lines (then nothing is stored), or lines the result holds. */
  alert?: (string | RegExp)[];
  result?: string[];
  /** A product the import stores, by id, and some of its fields. */
  stored: { id: string; search: string; fields?: Record<string, unknown> };
}

const NOTHING = "Tidak ada data yang diimpor. Perbaiki file lalu unggah lagi.";

/** A workbook the spreadsheet reader writes: a product whose unit takes the id of another product's unit. */
async function borrowedUnitId(): Promise<string> {
  const [teh] = await env.api.as<{ id: string; units: { id: string }[] }[]>(await owner(), "GET", "/products?search=Teh%20Judul%20LO");
  const book = new ExcelJS.Workbook();
  book.addWorksheet("Produk").addRows([SHEETS[2][1], ["ex-kopi", "Kopi Satuan", "", "barang", "pcs", 1000, 2000]]);
  book.addWorksheet("Satuan").addRows([SHEETS[3][1], [teh.units[0].id, "ex-kopi", "sachet", 1]]);
  return Buffer.from(await book.xlsx.writeBuffer()).toString("base64");
}

const WORKBOOKS: WorkbookCase[] = [
  {
    label: "LibreOffice: a title row above the header, formulas with their stored results, a code typed as a date",
    file: () => fixture("kelvarind-libreoffice-judul.xlsx"),
    result: ["Sheet 'Produk': 2 ditambah, 0 diubah, 0 tidak berubah, 0 dilewati.", "- baris 1 dilewati: bukan data."],
    stored: { id: "lo-judul-teh", search: "Teh Judul LO", fields: { sku: "10/12/26", price_sell: 132000, stock_base: 6 } },
  },
  {
    label: "openpyxl: formulas without stored results",
    file: () => fixture("kelvarind-openpyxl-rumus.xlsx"),
    alert: [
      "Sheet 'Produk' baris 2, kolom harga_jual: berisi rumus tanpa nilai tersimpan; buka dan simpan ulang file di aplikasi spreadsheet, lalu unggah lagi.",
      "Sheet 'Produk' baris 2, kolom stok: berisi rumus tanpa nilai tersimpan; buka dan simpan ulang file di aplikasi spreadsheet, lalu unggah lagi.",
      NOTHING,
    ],
    stored: { id: "op-rumus", search: "Teh Rumus" },
  },
  {
    label: "the same workbook saved again by LibreOffice",
    file: () => fixture("kelvarind-openpyxl-rumus-libreoffice.xlsx"),
    result: ["Sheet 'Produk': 1 ditambah, 0 diubah, 0 tidak berubah, 0 dilewati."],
    stored: { id: "op-rumus", search: "Teh Rumus", fields: { price_sell: 132000, stock_base: 6 } },
  },
  {
    label: "openpyxl: a hidden old price list, the new one under another name, a code as a date cell",
    file: () => fixture("kelvarind-openpyxl-tersembunyi.xlsx"),
    result: ["Sheet 'Produk baru' (dibaca sebagai 'Produk'): 1 ditambah, 0 diubah, 0 tidak berubah, 0 dilewati.", "Sheet tersembunyi 'produk' dilewati."],
    stored: { id: "op-teh", search: "Teh Baru", fields: { name: "Teh Baru", sku: "2026-12-10", price_sell: 7500 } },
  },
  {
    label: "openpyxl: a date in a price column",
    file: () => fixture("kelvarind-openpyxl-tanggal.xlsx"),
    alert: [
      "Sheet 'Produk' baris 2, kolom harga_jual: berisi tanggal 01/02/2026, bukan angka. Ubah format sel menjadi angka, lalu ketik angkanya (misalnya 27500).",
      NOTHING,
    ],
    stored: { id: "op-tanggal", search: "Teh Tanggal" },
  },
  {
    label: "a unit that keeps the id of another product's unit",
    file: borrowedUnitId,
    alert: [/^Sheet 'Satuan' baris 2: Satuan "sachet" memakai id "[0-9a-f-]{36}" milik satuan "pcs" produk "Teh Judul LO"\. Kosongkan id satuan ini agar dibuat sebagai satuan baru\.$/, NOTHING],
    stored: { id: "ex-kopi", search: "Kopi Satuan" },
  },
];

test("workbooks as other programs save them: what each stores, or its refusal and nothing stored", async ({ app, bridge, page }) => {
  acceptDialogs(page);
  await app.open("/pengaturan", { as: await owner() });
  await openSystem(page);
  for (const c of WORKBOOKS) {
    await test.step(c.label, async () => {
      const calls = bridge.callsOf("read_file_base64").length;
      bridge.answer("pick_excel_file", "/home/toko/buku.xlsx").answer("read_file_base64", await c.file());
      await page.getByRole("button", { name: "Upload Excel" }).click();
      await expect.poll(() => bridge.callsOf("read_file_base64").length).toBe(calls + 1);
      await expect(page.getByRole("button", { name: "Upload Excel" })).toBeEnabled();
      const found = (await env.api.as<Record<string, unknown>[]>(await owner(), "GET", `/products?search=${encodeURIComponent(c.stored.search)}`)).find(
        (p) => p.id === c.stored.id,
      );
      if (c.alert) {
        expect(await lines(page, "alert")).toEqual(c.alert.map((l) => (l instanceof RegExp ? expect.stringMatching(l) : l)));
        expect(found).toBeUndefined();
      } else {
        expect((await lines(page, "status"))[0]).toMatch(/^Import selesai: \d+ ditambah/);
        expect(await lines(page, "status")).toEqual(expect.arrayContaining(c.result!));
        expect(found).toMatchObject(c.stored.fields!);
      }
    });
  }
});

/**
 * A small workbook whose document passes the import's bound: 100 products whose code is one
 * merged cell of 1.4 million characters, which the reader gives every row of the range.
 */
async function pastTheBound(): Promise<string> {
  const book = new ExcelJS.Workbook();
  const rows = Array.from({ length: 100 }, (_, i) => (i === 0 ? ["besar-1", "Produk Besar", "kode".repeat(350_000), "barang"] : ["", "", "", "barang"]));
  const sheet = book.addWorksheet("Produk");
  sheet.addRows([SHEETS[2][1], ...rows]);
  sheet.mergeCells("B2:B101");
  sheet.mergeCells("C2:C101");
  return Buffer.from(await book.xlsx.writeBuffer()).toString("base64");
}

test("a workbook whose document passes the import's bound is refused on its size, and nothing is stored", async ({ app, bridge, page }) => {
  // The browser's tools copy the 134 MB request for the test runner, which sees the page late.
  test.setTimeout(300_000);
  acceptDialogs(page);
  await app.open("/pengaturan", { as: await owner() });
  await openSystem(page);
  bridge.answer("pick_excel_file", "/home/toko/besar.xlsx").answer("read_file_base64", await pastTheBound());
  await page.getByRole("button", { name: "Upload Excel" }).click();
  await expect(alert(page)).toHaveText(
    [
      "Data impor terlalu besar (133,6 MB): server menerima impor data master sampai 128 MB. Bagi datanya menjadi beberapa file, lalu impor satu per satu.",
      NOTHING,
    ].join("\n"),
    { useInnerText: true, timeout: 240_000 },
  );
  expect(await env.api.as<unknown[]>(await owner(), "GET", "/products?search=Produk%20Besar")).toEqual([]);
});

// The shop of fixtures/kelvarind-toko.json as the export writes it (kelvarind-toko-ekspor.xlsx, by
// kelvarind-toko-ekspor.ts), then opened and saved again by LibreOffice 7.4 and openpyxl 3.0, as
// it was or with Gula's harga_jual typed over and "Tidak" merged over the aktif cells of Minyak and
// Teh (kelvarind-toko.py, which names the Debian packages it needs).
const SHOP = JSON.parse(readFileSync(new URL("./fixtures/kelvarind-toko.json", import.meta.url), "utf8")) as Record<string, unknown[]>;
const SHOP_LISTS = ["categories", "unit_presets", "expense_categories", "products", "customers", "suppliers"];
type ShopProduct = { id: string; price_sell: number; price_buy_base: number; is_active: boolean; units: { unit_name: string; price_sell: number; price_buy: number }[] };

/** The shop's records as the export gives them now, tiers without their ids (the workbook has none). */
async function shopNow(): Promise<Record<string, { id: string }[]>> {
  const exported = await env.api.as<Record<string, { id: string; tiers?: { id?: string }[] }[]>>(await owner(), "GET", "/backup/export");
  const shop = (r: { id: string; tiers?: { id?: string }[] }) => (r.tiers ? { ...r, tiers: r.tiers.map(({ id: _, ...tier }) => tier) } : r);
  return Object.fromEntries(SHOP_LISTS.map((key) => [key, exported[key].filter((r) => r.id.startsWith("tk-")).map(shop)]));
}

const UNCHANGED_SHOP = [
  "Import selesai: tidak ada perubahan (11 tidak berubah).",
  "Sheet 'Kategori': 0 ditambah, 0 diubah, 2 tidak berubah, 0 dilewati.",
  "Sheet 'Produk': 0 ditambah, 0 diubah, 3 tidak berubah, 0 dilewati.",
  "Sheet 'Satuan': 5 dipakai, 0 dilewati.",
  "Sheet 'HargaGrosir': 1 dipakai, 0 dilewati.",
  "Sheet 'Pelanggan': 0 ditambah, 0 diubah, 2 tidak berubah, 0 dilewati.",
  "Sheet 'Supplier': 0 ditambah, 0 diubah, 1 tidak berubah, 0 dilewati.",
  "Sheet 'SatuanPreset': 0 ditambah, 0 diubah, 2 tidak berubah, 0 dilewati.",
  "Sheet 'KategoriPengeluaran': 0 ditambah, 0 diubah, 1 tidak berubah, 0 dilewati.",
];
const CHANGED_SHOP = UNCHANGED_SHOP.map((line, i) => (i === 0 ? "Import selesai: 3 diubah, 8 tidak berubah." : line)).flatMap((line) =>
  line.startsWith("Sheet 'Produk'")
    ? ["Sheet 'Produk': 0 ditambah, 3 diubah, 0 tidak berubah, 0 dilewati.", "- sel gabungan K3:K4: isinya berlaku untuk baris 3 sampai 4."]
    : [line],
);

test("the shop's export saved again by LibreOffice and openpyxl: unchanged, a price typed over, a merged cell", async ({ app, bridge, page }) => {
  const session = await owner();
  const reset = () => env.api.as(session, "POST", "/backup/import", SHOP);
  const upload = async (name: string) => {
    const calls = bridge.callsOf("read_file_base64").length;
    bridge.answer("pick_excel_file", `/home/toko/${name}`).answer("read_file_base64", fixture(name));
    await page.getByRole("button", { name: "Upload Excel" }).click();
    await expect.poll(() => bridge.callsOf("read_file_base64").length).toBe(calls + 1);
    await expect(page.getByRole("button", { name: "Upload Excel" })).toBeEnabled();
  };
  const products = async () => (await shopNow()).products as unknown as ShopProduct[];
  const gula = async () => (await products()).find((p) => p.id === "tk-gula")!;

  await reset();
  // What the fixtures were made from is what the shop exports.
  expect(await shopNow()).toEqual(Object.fromEntries(SHOP_LISTS.map((key) => [key, SHOP[key]])));
  acceptDialogs(page);
  await app.open("/pengaturan", { as: session });
  await openSystem(page);

  for (const name of ["kelvarind-toko-ekspor.xlsx", "kelvarind-toko-libreoffice.xlsx", "kelvarind-toko-openpyxl.xlsx"]) {
    await test.step(`${name}: every row unchanged`, async () => {
      await upload(name);
      expect(await lines(page, "status")).toEqual(UNCHANGED_SHOP);
    });
  }
  for (const name of ["kelvarind-toko-libreoffice-ubah.xlsx", "kelvarind-toko-openpyxl-ubah.xlsx"]) {
    await test.step(`${name}: the typed price is the product's and its base unit's; the merged "Tidak" covers both rows`, async () => {
      await reset();
      await upload(name);
      expect(await lines(page, "status")).toEqual(CHANGED_SHOP);
      expect((await products()).map((p) => [p.id, p.price_sell, p.units.map((u) => `${u.unit_name} ${u.price_sell}`), p.is_active])).toEqual([
        ["tk-gula", 13500, ["pcs 13500", "dus 410000"], true],
        ["tk-minyak", 19000, ["botol 19000", "dus 222000"], false],
        ["tk-teh", 7500, ["pcs 7500"], false],
      ]);
    });
  }
  await test.step("the product screen and the till sell at the imported price", async () => {
    await app.open("/produk", { as: session });
    await page.getByPlaceholder("Cari nama atau SKU...").fill("Gula Pasir Gulaku");
    await expect(page.getByTestId("product-row").filter({ hasText: "Gula Pasir Gulaku" })).toContainText("Rp\u00a013.500");
    await app.open("/kasir", { as: session });
    await page.getByLabel("Cari produk").fill("Gula Pasir Gulaku");
    const card = page.getByTestId("product-card").filter({ hasText: "Gula Pasir Gulaku" });
    await expect(card.getByRole("button", { name: /^pcs/ })).toHaveText("pcsRp\u00a013.500");
    await card.getByRole("button", { name: /^pcs/ }).click();
    await expect(page.getByTestId("line-subtotal")).toHaveText("Rp\u00a013.500");
  });
  await test.step("the price typed over differently in both its cells is refused naming both", async () => {
    await reset();
    await app.open("/pengaturan", { as: session });
    await openSystem(page);
    await upload("kelvarind-toko-openpyxl-dua-harga.xlsx");
    expect(await lines(page, "alert")).toEqual([
      `Sheet 'Produk' baris 2, kolom harga_jual dan Sheet 'Satuan' baris 2, kolom harga_jual: harga jual satuan dasar "pcs" diubah di dua tempat dengan harga berbeda (13500 dan 14000). Isi harga yang sama di keduanya, atau kosongkan salah satunya.`,
      NOTHING,
    ]);
    expect([(await gula()).price_sell, (await gula()).units[0].price_sell]).toEqual([17500, 17500]);
  });
});

/** What the till charges for one scan of the product: the unit the till picks (its own code), sold once. */
async function tillCharge(productId: string): Promise<string> {
  const session = await owner();
  const [product] = await env.api.as<Product[]>(session, "GET", `/products?ids=${productId}`);
  const unit = defaultSaleUnit(namedUnits(product))!;
  const sale = await env.api.as<{ id: string }>(session, "POST", "/sales", {
    items: [{ product_id: productId, unit_id: unit.id, qty: 1 }],
    payment_method: "tunai",
    paid_amount: 1000000,
  });
  const { items } = await env.api.as<{ items: { unit_name: string; unit_price: number }[] }>(session, "GET", `/sales/${sale.id}`);
  return `${items[0].unit_name} ${items[0].unit_price}`;
}

/** A document as the import reads it: the members the import ignores and the empty ones left out. */
function asImported(value: unknown, ignored = new Set(["exported_at", "store_name", "store_address", "category_name", "product_id"])): unknown {
  if (Array.isArray(value)) return value.map((v) => asImported(v, ignored));
  if (value === null || typeof value !== "object") return value;
  const entries = Object.entries(value).filter(([k, v]) => v !== null && !ignored.has(k) && !((k === "units" || k === "tiers") && Array.isArray(v) && v.length === 0));
  return Object.fromEntries(entries.map(([k, v]) => [k, k === "tiers" ? (v as Record<string, unknown>[]).map(({ id: _, ...t }) => asImported(t)) : asImported(v, ignored)]));
}

test("round trips of the exported workbook as the screen reads it: what is stored and what the till charges after", async ({ app, bridge, page }) => {
  const session = await owner();
  const make = async (body: Record<string, unknown>) =>
    (await env.api.as<{ id: string }>(session, "POST", "/products", { product_type: "barang", stock_base: 100, price_buy_base: 1000, ...body })).id;
  const unit = (unit_name: string, conversion_factor: number, price_sell: number, base: boolean, barcode?: string) =>
    ({ unit_name, conversion_factor, price_sell, is_base: base, is_default_sale: base, ...(barcode ? { barcode } : {}) });
  // The product routes let a product's own price differ from its base unit's: the till sells by the unit's.
  const kopi = await make({ name: "Kopi Dua Harga", sku: "RT-KOPI", base_unit_name: "pcs", price_sell: 14000, units: [unit("pcs", 1, 15000, true)] });
  const minyak = await make({
    name: "Minyak Dua Satuan",
    sku: "RT-MINYAK",
    base_unit_name: "pcs",
    price_sell: 15000,
    units: [unit("pcs", 1, 15000, true, "899700"), unit("dus", 12, 170000, false, "899712")],
  });
  const air = await make({ name: "Air Satu Satuan", sku: "RT-AIR", base_unit_name: "botol", price_sell: 3000, units: [unit("botol", 1, 3000, true, "899990620091")] });
  const charges = async () => [await tillCharge(kopi), await tillCharge(minyak), await tillCharge(air)];
  const stored = async () => {
    const { exported_at: _, ...doc } = await env.api.as<Record<string, unknown>>(session, "GET", "/backup/export");
    return doc;
  };
  expect(await charges()).toEqual(["pcs 15000", "pcs 15000", "botol 3000"]);

  bridge.answer("save_backup_file", "/home/toko/data.xlsx");
  acceptDialogs(page);
  await app.open("/pengaturan", { as: session });
  await openSystem(page);
  await page.getByRole("button", { name: "Ekspor Data Master" }).click();
  await expect(status(page)).toHaveText("Data diekspor: /home/toko/data.xlsx");
  const exported = bridge.callsOf("save_backup_file").at(-1)!.base64Data as string;
  const original = await env.api.as<Record<string, unknown>>(session, "GET", "/backup/export");
  const sent: unknown[] = [];
  page.on("request", (r) => {
    if (r.method() === "POST" && r.url().endsWith("/backup/import")) sent.push(r.postDataJSON());
  });

  const edited = async (change: (book: ExcelJS.Workbook) => void) => {
    const book = new ExcelJS.Workbook();
    await book.xlsx.load(new Uint8Array(Buffer.from(exported, "base64")).buffer);
    change(book);
    return Buffer.from(await book.xlsx.writeBuffer()).toString("base64");
  };
  /** The row of a sheet whose first cell (its id) is `id`. */
  const rowOf = (book: ExcelJS.Workbook, sheet: string, id: string) => {
    let found = 0;
    book.getWorksheet(sheet)!.eachRow((row, n) => {
      if (!found && row.getCell(1).text === id) found = n;
    });
    return found;
  };
  const unitId = async (product: string, name: string) =>
    (await env.api.as<Product[]>(session, "GET", `/products?ids=${product}`))[0].units!.find((u) => u.unit_name === name)!.id;
  const minyakPcs = await unitId(minyak, "pcs");
  const upload = async (base64: string) => {
    const calls = bridge.callsOf("read_file_base64").length;
    bridge.answer("pick_excel_file", "/home/toko/data.xlsx").answer("read_file_base64", base64);
    await page.getByRole("button", { name: "Upload Excel" }).click();
    await expect.poll(() => bridge.callsOf("read_file_base64").length).toBe(calls + 1);
    await expect(page.getByRole("button", { name: "Upload Excel" })).toBeEnabled();
  };
  const UNCHANGED = /^Import selesai: tidak ada perubahan \(\d+ tidak berubah\)\.$/;

  await test.step("brought back unchanged: the document the screen sends is the export's, and nothing moves", async () => {
    const before = await stored();
    await upload(exported);
    expect((await lines(page, "status"))[0]).toMatch(UNCHANGED);
    expect(sent.at(-1)).toEqual(asImported({ ...original, version: 1 }));
    expect(await stored()).toEqual(before);
    expect(await charges()).toEqual(["pcs 15000", "pcs 15000", "botol 3000"]);
  });

  await test.step("the oil's base row deleted: it stays, nothing moves", async () => {
    const before = await stored();
    await upload(await edited((book) => book.getWorksheet("Satuan")!.spliceRows(rowOf(book, "Satuan", minyakPcs), 1)));
    expect((await lines(page, "status"))[0]).toMatch(UNCHANGED);
    // The panel names what it kept.
    expect(await lines(page, "status")).toContainEqual(
      expect.stringMatching(
        /^- tidak ada baris satuan dasar \(Ya di kolom satuan_dasar\) untuk produk "Minyak Dua Satuan" \(Sheet 'Produk' baris \d+\): satuan dasarnya tetap seperti tersimpan \(produk baru: dari kolom satuan_dasar sheet 'Produk'\)\.$/,
      ),
    );
    expect(await stored()).toEqual(before);
    expect(await tillCharge(minyak)).toBe("pcs 15000");
  });

  await test.step("the base row deleted and the oil's price typed over in Produk: the base unit takes it", async () => {
    const before = await stored();
    await upload(
      await edited((book) => {
        book.getWorksheet("Produk")!.getRow(rowOf(book, "Produk", minyak)).getCell(7).value = 16000;
        book.getWorksheet("Satuan")!.spliceRows(rowOf(book, "Satuan", minyakPcs), 1);
      }),
    );
    expect((await lines(page, "status"))[0]).toMatch(/^Import selesai: 1 diubah, \d+ tidak berubah\.$/);
    const [oil] = await env.api.as<Product[]>(session, "GET", `/products?ids=${minyak}`);
    expect(oil.units!.map((u) => [u.unit_name, u.price_sell, u.is_base, u.is_default_sale])).toEqual([
      ["pcs", 16000, true, true],
      ["dus", 170000, false, false],
    ]);
    expect(await tillCharge(minyak)).toBe("pcs 16000");
    // Every other record as it was.
    const others = (doc: Record<string, unknown>) => ({ ...doc, products: (doc.products as { id: string }[]).filter((p) => p.id !== minyak) });
    expect(others(await stored())).toEqual(others(before));
    await env.api.as(session, "POST", "/backup/import", original);
    expect(await tillCharge(minyak)).toBe("pcs 15000");
  });

  await test.step("every Satuan row of the oil deleted: both its units stay, and the panel says so", async () => {
    const before = await stored();
    await upload(
      await edited((book) => {
        const sheet = book.getWorksheet("Satuan")!;
        for (let n = sheet.rowCount; n > 1; n--) if (sheet.getRow(n).getCell(2).text === minyak) sheet.spliceRows(n, 1);
      }),
    );
    const shown = await lines(page, "status");
    expect(shown[0]).toMatch(UNCHANGED);
    expect(shown).toContain("Satuan produk Minyak Dua Satuan tidak ada di file: satuannya tidak diubah.");
    expect(await stored()).toEqual(before);
    expect(await tillCharge(minyak)).toBe("pcs 15000");
  });

  const refusals: [string, (book: ExcelJS.Workbook) => void, RegExp][] = [
    [
      "the water's id merged over the next row",
      (book) => {
        const at = rowOf(book, "Produk", air);
        book.getWorksheet("Produk")!.mergeCells(`A${at}:A${at + 1}`);
      },
      /^Sheet 'Produk' baris (\d+), kolom id dan Sheet 'Produk' baris (\d+), kolom id: id "[0-9a-f-]{36}" dipakai dua baris produk \("Air Satu Satuan" dan "[^"]+"\)\. Satu id hanya untuk satu produk: kosongkan id di baris salinannya dan ubah SKU serta barcode satuannya, agar ditambahkan sebagai produk baru, atau hapus baris itu\.$/,
    ],
    [
      "the water's row copied",
      (book) => {
        const sheet = book.getWorksheet("Produk")!;
        sheet.addRow((sheet.getRow(rowOf(book, "Produk", air)).values as unknown[]).slice(1));
      },
      /^Sheet 'Produk' baris \d+, kolom id dan Sheet 'Produk' baris \d+, kolom id: id "[0-9a-f-]{36}" dipakai dua baris produk \("Air Satu Satuan" dan "Air Satu Satuan"\)\./,
    ],
    [
      "the water's row copied with its id cleared",
      (book) => {
        const sheet = book.getWorksheet("Produk")!;
        const copy = (sheet.getRow(rowOf(book, "Produk", air)).values as unknown[]).slice(1);
        sheet.addRow(["", ...copy.slice(1)]);
      },
      /^Sheet 'Produk' baris \d+, kolom sku dan Sheet 'Produk' baris \d+, kolom sku: SKU "RT-AIR" dipakai produk "Air Satu Satuan" dan produk "Air Satu Satuan"\. Satu SKU hanya untuk satu produk: ubah atau kosongkan kolom sku salah satunya\.$/,
    ],
  ];
  for (const [label, change, refusal] of refusals) {
    await test.step(`${label}: refused naming both rows, nothing stored`, async () => {
      const before = await stored();
      await upload(await edited(change));
      expect(await lines(page, "alert")).toEqual([expect.stringMatching(refusal), NOTHING]);
      expect(await stored()).toEqual(before);
    });
  }
  // The coffee's own price and its unit's, apart through every round trip.
  const [coffee] = await env.api.as<Product[]>(session, "GET", `/products?ids=${kopi}`);
  expect([coffee.price_sell, coffee.units![0].price_sell]).toEqual([14000, 15000]);
  expect(await charges()).toEqual(["pcs 15000", "pcs 15000", "botol 3000"]);
});

test.describe("outside the desktop program", () => {
  test.use({ desktop: false });

  test("Upload Excel names the desktop program; export downloads its workbook", async ({ app, page }) => {
    acceptDialogs(page);
    await app.open("/pengaturan", { as: await owner() });
    await openSystem(page);
    await page.getByRole("button", { name: "Upload Excel" }).click();
    await expect(alert(page)).toHaveText("Restore Excel hanya tersedia di aplikasi desktop");

    const workbook = page.waitForEvent("download");
    await page.getByRole("button", { name: "Ekspor Data Master" }).click();
    const file = (await workbook).suggestedFilename();
    await expect(page.getByText(`Data master ${file} berhasil diunduh`)).toBeVisible();
  });
});

test("emptying the database asks for the owner's password and then leaves no products", async ({ app, page }) => {
  await app.open("/pengaturan", { as: await owner() });
  await openSystem(page);
  await page.getByRole("button", { name: "Kosongkan Database" }).click();
  const dialog = page.getByRole("dialog");
  const password = dialog.getByPlaceholder("Masukkan password Anda");
  await expect(password).toBeFocused();
  await expect(dialog).toContainText("Password akun pemilik (admin)");
  const submit = () => dialog.getByRole("button", { name: "Kosongkan Database" }).click();

  await password.fill("   ");
  await submit();
  await expect(dialog.getByRole("alert")).toHaveText("Password pemilik wajib diisi");
  await password.fill("bukan-ini");
  await password.press("Enter");
  await expect(dialog.getByRole("alert")).toHaveText("Password pemilik salah");
  await expect(dialog).toBeVisible();
  expect((await env.api.as<unknown[]>(await owner(), "GET", "/products")).length).toBeGreaterThan(0);

  await password.fill(ADMIN.password);
  await submit();
  await expect(dialog).toBeHidden();
  await expect(status(page)).toHaveText("Database berhasil dikosongkan. Pengaturan toko dan akun pengguna tetap tersimpan.");
  await page.getByRole("link", { name: "Produk" }).click();
  await app.expectAt("/produk");
  await expect(page.getByRole("cell", { name: "Tidak ada produk" })).toBeVisible();
});
