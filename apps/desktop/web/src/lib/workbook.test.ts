import { describe, expect, it } from "vitest";
import {
  documentToSheets,
  numberCell,
  optionalNumberCell,
  optionalTextCell,
  productTypeCell,
  readWorkbook,
  SAMPLE_DOCUMENT,
  SHEETS,
  sheetsToDocument,
  textCell,
  writeWorkbook,
  yesNoCell,
  type BackupDocument,
  type Cell,
} from "./workbook";

describe("cell readers", () => {
  it.each<[Cell, string, string | undefined]>([
    [null, "", undefined],
    [undefined, "", undefined],
    ["", "", undefined],
    ["  Teh  ", "Teh", "Teh"],
    ["   ", "", undefined],
    [12, "12", "12"],
    [true, "true", "true"],
  ])("text %j reads %j (optional %j)", (value, text, optional) => {
    expect(textCell(value)).toBe(text);
    expect(optionalTextCell(value)).toBe(optional);
  });

  it.each<[Cell, boolean, boolean]>([
    ["nonaktif", true, false],
    ["Ya", false, true],
    [" TIDAK ", true, false],
    ["aktif", false, true],
    [1, false, true],
    [0, true, false],
    [true, false, true],
    ["", true, true],
    [null, false, false],
    ["mungkin", true, true],
    ["mungkin", false, false],
  ])("yes/no %j with default %j reads %j", (value, fallback, expected) => {
    expect(yesNoCell(value, fallback)).toBe(expected);
  });

  it.each<[Cell, number | undefined]>([
    ["", undefined],
    [null, undefined],
    [0, 0],
    ["0", 0],
    [2.5, 2.5],
    ["7.500", 7.5],
    ["5.000", 5],
    ["7,500", undefined],
    [" 12 ", 12],
    ["1e3", 1000],
    ["-4.25", -4.25],
    ["abc", undefined],
    ["12abc", undefined],
    ["Infinity", undefined],
    [Number.NaN, undefined],
    [true, undefined],
  ])("number %j reads %j", (value, expected) => {
    expect(optionalNumberCell(value)).toBe(expected);
  });

  it("a number cell takes its default for empty and wordy cells, but keeps 0", () => {
    expect([numberCell("", 1), numberCell("satu", 1), numberCell(0, 1), numberCell(null, 30)]).toEqual([1, 1, 0, 30]);
  });

  it.each<[Cell, string]>([
    ["jasa", "jasa"],
    ["Jasa", "jasa"],
    [" JASA ", "jasa"],
    ["barang", "barang"],
    ["jasa pijat", "barang"],
    ["", "barang"],
  ])("tipe %j is %j", (value, expected) => {
    expect(productTypeCell(value)).toBe(expected);
  });
});

const headers = (name: string) => [...SHEETS.find(([n]) => n === name)![1]];

describe("sheets to document", () => {
  it("attaches Satuan and HargaGrosir rows by product id, counting those that match none", () => {
    const { document, unmatchedRows } = sheetsToDocument({
      Produk: [headers("Produk"), ["p1", "Teh", "", "Jasa", "pcs", "", "7.500", "", "", "", "nonaktif"], ["", "Kopi", "", "barang"]],
      Satuan: [
        headers("Satuan"),
        ["u1", "p1", "pcs", "", "", "", "7,500", "Ya", ""],
        ["u2", " p1 ", "dus", "12", "", "", "", "", "Ya"],
        ["", "", "lusin", 12],
        ["", "hilang", "box", 6],
      ],
      HargaGrosir: [headers("HargaGrosir"), ["p1", "", "", "", "", 7.5], ["", 5, 10, 900]],
    });
    expect(document.products).toEqual([
      {
        id: "p1",
        name: "Teh",
        product_type: "jasa",
        base_unit_name: "pcs",
        price_sell: 7.5,
        is_active: false,
        units: [
          { id: "u1", unit_name: "pcs", conversion_factor: 1, is_base: true, is_default_sale: false },
          { id: "u2", unit_name: "dus", conversion_factor: 12, is_base: false, is_default_sale: true },
        ],
        tiers: [{ min_qty: 1, price_per_base_unit: 0, sort_order: 7.5 }],
      },
      { name: "Kopi", product_type: "barang", is_active: true },
    ]);
    expect(unmatchedRows).toBe(3);
  });

  it("sends every list, drops nameless rows and applies the defaults of missing cells", () => {
    const { document } = sheetsToDocument({
      Info: [["Kunci", "Nilai"], ["diekspor", "kemarin"]],
      Kategori: [headers("Kategori"), ["", "Minuman", "", ""], ["", "  ", "barang", "Ya"]],
      Supplier: [headers("Supplier"), ["s1", "PT Maju", "0812", "", ""]],
      Pelanggan: [["nama", "limit_kredit"], ["Budi", ""]],
    });
    expect(document).toEqual({
      version: 1,
      categories: [{ name: "Minuman", for_type: "both", is_active: true }],
      unit_presets: [],
      expense_categories: [],
      products: [],
      customers: [{ name: "Budi", credit_limit: 0 }],
      suppliers: [{ id: "s1", name: "PT Maju", phone: "0812", payment_terms_days: 30 }],
    });
  });

  it("reads the version from Info under either key case", () => {
    expect(sheetsToDocument({ Info: [["kunci", "nilai"], ["VERSI", "2"]] }).document.version).toBe(2);
  });
});

// What the export writes, with the members the import ignores.
const exported: BackupDocument = {
  version: 1,
  exported_at: "2025-03-01T08:15:42+00:00",
  store_name: "Toko Uji",
  store_address: null,
  categories: [{ id: "c1", name: "Minuman", for_type: "barang", is_active: false }],
  unit_presets: [{ id: "up1", name: "pcs" }],
  expense_categories: [{ id: "e1", name: "Listrik", is_active: true }],
  products: [
    {
      id: "p1",
      name: "Teh \"Manis\"; besar",
      sku: null,
      product_type: "jasa",
      base_unit_name: "pcs",
      price_buy_base: 3500,
      price_sell: 5000.5,
      stock_base: 0,
      min_stock_base: null,
      category_id: "c1",
      is_active: true,
      units: [
        { id: "u1", product_id: "p1", unit_name: "pcs", conversion_factor: 1, barcode: "0899", price_buy: null, price_sell: 5000, is_base: true, is_default_sale: true },
        { id: "u2", product_id: "p1", unit_name: "dus", conversion_factor: 24, barcode: null, price_buy: 80000, price_sell: null, is_base: false, is_default_sale: false },
      ],
      tiers: [{ min_qty: 10, max_qty: null, price_per_base_unit: 4500, label: null, sort_order: 0 }],
    },
    { id: "p2", name: "Gula", sku: "G-1", product_type: "barang", base_unit_name: null, price_buy_base: null, price_sell: null, stock_base: null, min_stock_base: null, category_id: null, is_active: false, units: [], tiers: [] },
  ],
  customers: [{ id: "k1", name: "Budi", phone: "0812000", address: null, credit_limit: 500000 }],
  suppliers: [{ id: "s1", name: "PT Maju", phone: null, address: "Jl. A", payment_terms_days: 14 }],
};

/** What the reader must give back for `exported`: its ids and values, nulls left out. */
const imported: BackupDocument = {
  version: 1,
  categories: [{ id: "c1", name: "Minuman", for_type: "barang", is_active: false }],
  unit_presets: [{ id: "up1", name: "pcs" }],
  expense_categories: [{ id: "e1", name: "Listrik", is_active: true }],
  products: [
    {
      id: "p1",
      name: "Teh \"Manis\"; besar",
      product_type: "jasa",
      base_unit_name: "pcs",
      price_buy_base: 3500,
      price_sell: 5000.5,
      stock_base: 0,
      category_id: "c1",
      is_active: true,
      units: [
        { id: "u1", unit_name: "pcs", conversion_factor: 1, barcode: "0899", price_sell: 5000, is_base: true, is_default_sale: true },
        { id: "u2", unit_name: "dus", conversion_factor: 24, price_buy: 80000, is_base: false, is_default_sale: false },
      ],
      tiers: [{ min_qty: 10, price_per_base_unit: 4500, sort_order: 0 }],
    },
    { id: "p2", name: "Gula", sku: "G-1", product_type: "barang", is_active: false },
  ],
  customers: [{ id: "k1", name: "Budi", phone: "0812000", credit_limit: 500000 }],
  suppliers: [{ id: "s1", name: "PT Maju", address: "Jl. A", payment_terms_days: 14 }],
};

describe("XLSX", () => {
  it("writes the nine sheets in order with their headers and reads the document back", async () => {
    const bytes = await writeWorkbook(exported);
    const ExcelJS = (await import("exceljs")).default;
    const book = new ExcelJS.Workbook();
    await book.xlsx.load(bytes.buffer as ArrayBuffer);
    expect(book.worksheets.map((s) => s.name)).toEqual(SHEETS.map(([n]) => n));
    for (const [name, heads] of SHEETS) expect((book.getWorksheet(name)!.getRow(1).values as Cell[]).slice(1)).toEqual([...heads]);
    // Numbers stay numeric cells and texts that look like numbers stay texts.
    const product = book.getWorksheet("Produk")!.getRow(2);
    expect([product.getCell(6).value, product.getCell(8).value]).toEqual([3500, 0]);
    expect(book.getWorksheet("Satuan")!.getRow(2).getCell(5).value).toBe("0899");

    expect(await readWorkbook(bytes)).toEqual({ document: imported, unmatchedRows: 0 });
  });

  it("the sample workbook reads back with its unit and tier rows attached to nothing", async () => {
    const { document, unmatchedRows } = await readWorkbook(await writeWorkbook(SAMPLE_DOCUMENT));
    expect(unmatchedRows).toBe(3);
    expect(document.products).toEqual([
      {
        name: "Contoh Produk A",
        sku: "SKU001",
        product_type: "barang",
        base_unit_name: "pcs",
        price_buy_base: 5000,
        price_sell: 7500,
        stock_base: 100,
        min_stock_base: 10,
        is_active: true,
      },
    ]);
    expect([document.categories.length, document.unit_presets.length, document.expense_categories.length]).toEqual([2, 3, 2]);
    expect(document.customers).toEqual([{ name: "Pelanggan Umum", credit_limit: 0 }]);
  });

  it("a workbook missing sheets reads as empty lists", async () => {
    const ExcelJS = (await import("exceljs")).default;
    const book = new ExcelJS.Workbook();
    book.addWorksheet("Lain").addRow(["x"]);
    const { document } = await readWorkbook(new Uint8Array(await book.xlsx.writeBuffer()));
    expect(document).toEqual({ version: 1, categories: [], unit_presets: [], expense_categories: [], products: [], customers: [], suppliers: [] });
  });

  it("the writer leaves absent values as empty cells", () => {
    const rows = documentToSheets(exported);
    expect(rows.Produk[2]).toEqual(["p2", "Gula", "G-1", "barang", null, null, null, null, null, null, "Tidak"]);
    expect(rows.Info).toEqual([["Kunci", "Nilai"], ["versi", 1], ["diekspor", "2025-03-01T08:15:42+00:00"], ["nama_toko", "Toko Uji"], ["alamat_toko", ""]]);
  });
});
