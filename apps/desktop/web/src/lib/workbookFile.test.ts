import { beforeAll, describe, expect, it } from "vitest";
import { SAMPLE_DOCUMENT } from "./workbook";
import type { Cell } from "./workbookCells";
import { NOT_A_WORKBOOK, readWorkbook, writeWorkbook } from "./workbookFile";
import { documentToSheets, SHEETS, type BackupDocument, type WorkbookReading } from "./workbookSheets";
import { notesOf } from "./workbookTesting";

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

// Writing and reading whole workbooks takes seconds on a busy machine.
const XLSX_TIMEOUT = 60_000;

describe("XLSX", { timeout: XLSX_TIMEOUT }, () => {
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

    const reading = await readWorkbook(bytes);
    expect([reading.document, reading.problems]).toEqual([imported, []]);
    // The service's units and tier go back unchanged: the server keeps a service's own.
    expect(reading.sheets.filter((r) => r.line || r.notes.length).map((r) => [r.name, ...r.notes])).toEqual([
      ["Satuan", "baris 2, 3 dilewati: produknya jasa; satuan dan harga grosir jasa tidak diubah."],
      ["HargaGrosir", "baris 2 dilewati: produknya jasa; satuan dan harga grosir jasa tidak diubah."],
    ]);
  });

  it("the sample workbook reads back with its unit and tier rows attached to nothing", async () => {
    const { document, sheets } = await readWorkbook(await writeWorkbook(SAMPLE_DOCUMENT));
    expect([...notesOf(sheets, "Satuan"), ...notesOf(sheets, "HargaGrosir")]).toEqual([
      "Sheet 'Satuan': 0 dipakai, 2 dilewati.",
      "- baris 2, 3 dilewati: id_produk kosong.",
      "Sheet 'HargaGrosir': 0 dipakai, 1 dilewati.",
      "- baris 2 dilewati: id_produk kosong.",
    ]);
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

  it("a merged range's value holds in every cell of the range, as the spreadsheet shows it", async () => {
    const ExcelJS = (await import("exceljs")).default;
    const book = new ExcelJS.Workbook();
    const products = book.addWorksheet("Produk");
    products.addRows([[...SHEETS[2][1]], ["p1", "Teh", "", "barang", "pcs", 1000, 1500, 0, 0, "", "Tidak"], ["p2", "Kopi", "", "barang", "pcs", 2000, 2500]]);
    products.mergeCells("K2:K3");
    const units = book.addWorksheet("Satuan");
    units.addRows([[...SHEETS[3][1]], ["", "p1", "pcs", 1], ["", "", "dus", 12]]);
    units.mergeCells("B2:B3");
    const { document, sheets, problems } = await readWorkbook(new Uint8Array(await book.xlsx.writeBuffer()));
    expect(problems).toEqual([]);
    expect(document.products.map((p) => [p.name, p.is_active, p.units?.map((u) => u.unit_name)])).toEqual([
      ["Teh", false, ["pcs", "dus"]],
      ["Kopi", false, undefined],
    ]);
    expect(notesOf(sheets, "Produk")).toEqual([
      "Sheet 'Produk': 0 ditambah, 0 diubah, 0 tidak berubah, 0 dilewati.",
      "- sel gabungan K2:K3: isinya berlaku untuk baris 2 sampai 3.",
    ]);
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

describe("cells as the XLSX reader takes them", { timeout: XLSX_TIMEOUT }, () => {
  // Each case is one row of "Produk" (harga_jual) or "Kategori" (aktif). The boolean formulas
  // are stored as LibreOffice stores them: <c t="b"><f>FALSE()</f><v>0</v></c>.
  const cases: [string, "harga_jual" | "aktif", unknown, number | boolean | undefined | RegExp][] = [
    ["FALSE() stored false", "aktif", { formula: "FALSE()", result: false }, false],
    ["TRUE() stored true", "aktif", { formula: "TRUE()", result: true }, true],
    ["FALSE() without a result", "aktif", { formula: "FALSE()" }, false],
    ["a plain false", "aktif", false, false],
    ["a formula giving Tidak", "aktif", { formula: 'IF(1>2,"Ya","Tidak")', result: "Tidak" }, false],
    ["a formula giving 0", "aktif", { formula: "1-1", result: 0 }, false],
    ["a numeric cell", "harga_jual", 27500, 27500],
    ["a plain text", "harga_jual", "27500", 27500],
    ["dots grouping and a decimal comma", "harga_jual", "12.500,00", 12500],
    ["dots grouping twice", "harga_jual", "1.000.000", 1000000],
    ["a decimal comma", "harga_jual", "9500,5", 9500.5],
    ["a formula's stored 0", "harga_jual", { formula: "A1*0", result: 0 }, 0],
    ["a formula's stored number", "harga_jual", { formula: "2*3", result: 6 }, 6],
    ["rich text", "harga_jual", { richText: [{ text: "45" }, { text: "000" }] }, 45000],
    ["a formula giving the empty text", "harga_jual", { formula: 'IF(1>2,5,"")', result: "" }, undefined],
    ["a formula giving the empty text (aktif)", "aktif", { formula: 'IF(1>2,"Tidak","")', result: "" }, true],
    ["a formula without a result", "harga_jual", { formula: "B2*2" }, /^berisi rumus tanpa nilai tersimpan; buka dan simpan ulang file di aplikasi spreadsheet/],
    ["one dot and three digits", "harga_jual", "27.500", /^"27\.500" bisa dibaca 27500 atau 27,5\./],
    ["a formula's text of one dot and three digits", "harga_jual", { formula: '"27.500"', result: "27.500" }, /bisa dibaca 27500 atau 27,5/],
    ["a date", "harga_jual", new Date(Date.UTC(2026, 1, 1)), /^berisi tanggal 01\/02\/2026, bukan angka\./],
    ["a formula's error", "harga_jual", { formula: "1/0", result: { error: "#DIV/0!" } }, /^berisi galat #DIV\/0!\./],
    ["an error", "harga_jual", { error: "#N/A" }, /^berisi galat #N\/A\./],
    ["a price with its currency", "harga_jual", "Rp 27.500", /^"Rp 27\.500" bukan angka\./],
    ["a true", "harga_jual", true, /^berisi TRUE, bukan angka\./],
  ];
  const rowOf = new Map<string, number>();
  let reading: WorkbookReading;

  beforeAll(async () => {
    const ExcelJS = (await import("exceljs")).default;
    const book = new ExcelJS.Workbook();
    const sheets = { harga_jual: book.addWorksheet("Produk"), aktif: book.addWorksheet("Kategori") };
    sheets.harga_jual.addRow(["nama", "harga_jual"]);
    sheets.aktif.addRow(["nama", "aktif"]);
    for (const [label, column, value] of cases) {
      const row = sheets[column].addRow([label]);
      row.getCell(2).value = value as never;
      rowOf.set(label, row.number);
    }
    reading = await readWorkbook(new Uint8Array(await book.xlsx.writeBuffer()));
  }, XLSX_TIMEOUT);

  it.each(cases)("%s (%s)", (label, column, _value, expected) => {
    if (column === "aktif") {
      expect(reading.document.categories.find((c) => c.name === label)?.is_active).toBe(expected);
      return;
    }
    const prefix = `Sheet 'Produk' baris ${rowOf.get(label)}, kolom harga_jual: `;
    const problem = reading.problems.find((p) => p.startsWith(prefix));
    if (expected instanceof RegExp) expect(problem?.slice(prefix.length)).toMatch(expected);
    else {
      expect(problem).toBeUndefined();
      expect(reading.document.products.find((p) => p.name === label)?.price_sell).toBe(expected);
    }
  });

  const SAVE_AS = "simpan sebagai .xlsx di aplikasi spreadsheet, lalu unggah lagi.";
  it.each<[string, () => Promise<Uint8Array> | Uint8Array, string]>([
    ["a .csv", () => new TextEncoder().encode("nama;harga\r\nTeh;5000\r\n"), `File ini berisi teks (misalnya .csv), bukan workbook .xlsx: ${SAVE_AS}`],
    [
      "an .xls",
      () => new Uint8Array([0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1, 0, 0, 0, 0, 0x3e, 0, 3, 0]),
      `File ini workbook .xls (Excel 97-2003) atau workbook berpassword, bukan .xlsx: ${SAVE_AS}`,
    ],
    [
      "an .ods",
      async () => {
        const JSZip = (await import("jszip")).default;
        const zip = new JSZip();
        zip.file("mimetype", "application/vnd.oasis.opendocument.spreadsheet", { compression: "STORE" });
        zip.file("content.xml", "<office:document-content/>");
        return zip.generateAsync({ type: "uint8array" });
      },
      `File ini workbook OpenDocument (.ods), bukan .xlsx: ${SAVE_AS}`,
    ],
    [
      "half an .xlsx",
      async () => {
        const ExcelJS = (await import("exceljs")).default;
        const empty = new Uint8Array(await new ExcelJS.Workbook().xlsx.writeBuffer());
        return empty.subarray(0, empty.length >> 1);
      },
      `${NOT_A_WORKBOOK}: ${SAVE_AS}`,
    ],
  ])("%s says what it is and to save it as .xlsx", async (_label, bytes, text) => {
    await expect(readWorkbook(await bytes())).rejects.toThrow(text);
  });
});

