import { beforeAll, describe, expect, it } from "vitest";
import {
  documentToSheets,
  NOT_A_WORKBOOK,
  numberText,
  optionalTextCell,
  problemsText,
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
  type WorkbookReading,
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

  it.each<[string, number | undefined | RegExp]>([
    ["", undefined],
    ["45000", 45000],
    [" 7.25 ", 7.25],
    ["0.500", 0.5],
    ["1e3", 1000],
    ["-4.25", -4.25],
    ["1.000.000", 1000000],
    ["9500,5", 9500.5],
    ["12,0", 12],
    ["2,5", 2.5],
    ["12.500,00", 12500],
    ["1234,567", 1234.567],
    ["27.500", /^"27\.500" bisa dibaca 27500 atau 27,5\. Ketik 27500 atau 27,5 sesuai maksudnya\.$/],
    ["1.250", /bisa dibaca 1250 atau 1,25/],
    ["100.000", /bisa dibaca 100000 atau 100\./],
    ["1,250", /bisa dibaca 1250 atau 1,25/],
    ["1,000,000", /^"1,000,000" bukan angka\. Ketik angka saja/],
    ["Rp 27.500", /bukan angka/],
    ["12abc", /bukan angka/],
    ["Infinity", /bukan angka/],
    ["1e999", /bukan angka/],
  ])("the text %j in a number column reads %s", (text, expected) => {
    const read = numberText(text);
    if (expected instanceof RegExp) expect("problem" in read && read.problem).toMatch(expected);
    else expect(read).toEqual(expected === undefined ? {} : { value: expected });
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
  it("attaches Satuan and HargaGrosir rows by product id, noting those that match none", () => {
    const { document, notes, problems } = sheetsToDocument({
      Produk: [headers("Produk"), ["p1", "Teh", "", "Jasa", "pcs", "", "7500,5", "", "", "", "nonaktif"], ["", "Kopi", "", "barang"]],
      Satuan: [
        headers("Satuan"),
        ["u1", "p1", "pcs", "", "", "", "", "Ya", ""],
        ["u2", " p1 ", "dus", "12", "", "", "", "", "Ya"],
        ["", "", "lusin", 12],
        ["", "hilang", "box", 6],
      ],
      HargaGrosir: [headers("HargaGrosir"), ["p1", "", "", "", "", 2], ["", 5, 10, 900]],
    });
    expect(document.products).toEqual([
      {
        id: "p1",
        name: "Teh",
        product_type: "jasa",
        base_unit_name: "pcs",
        price_sell: 7500.5,
        is_active: false,
        units: [
          { id: "u1", unit_name: "pcs", conversion_factor: 1, is_base: true, is_default_sale: false },
          { id: "u2", unit_name: "dus", conversion_factor: 12, is_base: false, is_default_sale: true },
        ],
        tiers: [{ min_qty: 1, price_per_base_unit: 0, sort_order: 2 }],
      },
      { name: "Kopi", product_type: "barang", is_active: true },
    ]);
    expect(problems).toEqual([]);
    expect(notes).toContain("3 baris Satuan/HargaGrosir tanpa produk dilewati.");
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

  it("matches sheets and headers ignoring case and blanks; names unknown and missing sheets and columns", () => {
    const { document, notes } = sheetsToDocument({
      " supplier ": [["ID", " Nama ", "TERMIN_HARI"], ["s1", "PT Maju", 14]],
      "Pelanggan Baru": [headers("Pelanggan"), ["", "Budi"]],
      kategori: [["nama"], ["Minuman"]],
      Info: [["kunci", "nilai"], ["VERSI", "1"]],
    });
    expect(document.suppliers).toEqual([{ id: "s1", name: "PT Maju", payment_terms_days: 14 }]);
    expect(document.categories).toEqual([{ name: "Minuman", for_type: "both", is_active: true }]);
    expect(document.customers).toEqual([]);
    expect(notes).toEqual([
      "Sheet 'Pelanggan Baru' tidak dikenal, dilewati.",
      "Sheet 'Produk' tidak ditemukan, dianggap kosong.",
      "Sheet 'Satuan' tidak ditemukan, dianggap kosong.",
      "Sheet 'HargaGrosir' tidak ditemukan, dianggap kosong.",
      "Sheet 'Pelanggan' tidak ditemukan, dianggap kosong.",
      "Sheet 'SatuanPreset' tidak ditemukan, dianggap kosong.",
      "Sheet 'KategoriPengeluaran' tidak ditemukan, dianggap kosong.",
      "Kolom tidak ditemukan di sheet 'Kategori': id, untuk_tipe, aktif.",
      "Kolom tidak ditemukan di sheet 'Supplier': telepon, alamat.",
    ]);
  });

  it("refuses the number rules of the import with sheet, row and column, in sheet order", () => {
    const products: Cell[][] = [headers("Produk")];
    for (let i = 1; i <= 11; i++) products.push([`p${i}`, `Produk ${i}`, "", "barang", "pcs", 1000, 1500, 10, i === 11 ? -1 : 2]);
    products.push(["j1", "Pijat", "", "jasa"]);
    const { problems } = sheetsToDocument({
      Supplier: [headers("Supplier"), ["", "PT Maju", "", "", 7.5]],
      Produk: products,
      Satuan: [
        headers("Satuan"),
        ["", "p1", "dus", 0],
        ["", "p2", "dus", 2e9, "", 1e12],
        // Units of a service, and nameless units, are not written: only what is no number counts.
        ["", "j1", "sesi", 0],
        ["", "p3", "", -5, "", "abc"],
      ],
      HargaGrosir: [headers("HargaGrosir"), ["p4", -1, "", 1e12, "", 1.5]],
      Info: [["Kunci", "Nilai"], ["versi", 1.5]],
    });
    expect(problems).toEqual([
      "Sheet 'Info' baris 2, kolom Nilai: 1,5 bukan bilangan bulat. Ketik bilangan bulat, misalnya 1.",
      "Sheet 'Produk' baris 12, kolom min_stok: Stok minimum tidak valid (-1). Ketik angka dari 0 sampai 1.000.000.000.",
      "Sheet 'Satuan' baris 2, kolom konversi: Konversi satuan harus lebih dari 0 (0). Ketik berapa satuan dasar isinya, misalnya 12.",
      "Sheet 'Satuan' baris 3, kolom konversi: Konversi satuan harus antara 0,000001 dan 1.000.000.000 (2000000000). Ketik angka di antara keduanya.",
      "Sheet 'Satuan' baris 3, kolom harga_beli: Harga beli tidak valid (1000000000000). Ketik angka dari 0 sampai 100.000.000.000.",
      'Sheet \'Satuan\' baris 5, kolom harga_beli: "abc" bukan angka. Ketik angka saja, misalnya 27500 atau 27,5.',
      "Sheet 'HargaGrosir' baris 2, kolom qty_min: Qty tier tidak valid (-1). Ketik angka dari 0 sampai 1.000.000.000.",
      "Sheet 'HargaGrosir' baris 2, kolom harga_per_satuan_dasar: Harga jual tidak valid (1000000000000). Ketik angka dari 0 sampai 100.000.000.000.",
      "Sheet 'HargaGrosir' baris 2, kolom urutan: 1,5 bukan bilangan bulat. Ketik bilangan bulat, misalnya 1.",
      "Sheet 'Supplier' baris 2, kolom termin_hari: 7,5 bukan bilangan bulat. Ketik bilangan bulat, misalnya 30.",
    ]);
  });

  it("an error cell is named once, however often it is read", () => {
    const { problems } = sheetsToDocument({
      Produk: [headers("Produk"), ["p1", { error: "#REF!" }], ["p2", "Teh"], ["p3", "Kopi"]],
      Satuan: [headers("Satuan"), ["", { error: "#N/A" }, "dus", 12]],
    });
    expect(problems).toEqual([
      "Sheet 'Produk' baris 2, kolom nama: berisi galat #REF!. Perbaiki rumusnya atau ketik nilainya.",
      "Sheet 'Satuan' baris 2, kolom id_produk: berisi galat #N/A. Perbaiki rumusnya atau ketik nilainya.",
    ]);
  });

  it("counts rows as the spreadsheet shows them, past empty rows", () => {
    const rows: Cell[][] = [];
    rows[2] = headers("Pelanggan");
    rows[5] = ["", "Budi", "", "", "1.500"];
    expect(sheetsToDocument({ Pelanggan: rows }).problems).toEqual([
      "Sheet 'Pelanggan' baris 6, kolom limit_kredit: \"1.500\" bisa dibaca 1500 atau 1,5. Ketik 1500 atau 1,5 sesuai maksudnya.",
    ]);
  });

  it("shows five problems, how many more, and that nothing was imported", () => {
    const text = problemsText(["a", "b", "c", "d", "e", "f", "g"]);
    expect(text.split("\n")).toEqual(["a", "b", "c", "d", "e", "... dan 2 masalah lain.", "Tidak ada data yang diimpor. Perbaiki file lalu unggah lagi."]);
    expect(text).not.toContain("dibatalkan");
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

    expect(await readWorkbook(bytes)).toEqual({ document: imported, notes: [], problems: [] });
  });

  it("the sample workbook reads back with its unit and tier rows attached to nothing", async () => {
    const { document, notes } = await readWorkbook(await writeWorkbook(SAMPLE_DOCUMENT));
    expect(notes).toEqual(["3 baris Satuan/HargaGrosir tanpa produk dilewati."]);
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

describe("cells as the XLSX reader takes them", () => {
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
    ["a formula without a result", "harga_jual", { formula: "B2*2" }, undefined],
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
  });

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

  it("a file that is no workbook says so in Indonesian", async () => {
    await expect(readWorkbook(new TextEncoder().encode("nama;harga\r\nTeh;5000\r\n"))).rejects.toThrow(NOT_A_WORKBOOK);
    const ExcelJS = (await import("exceljs")).default;
    const empty = new Uint8Array(await new ExcelJS.Workbook().xlsx.writeBuffer());
    await expect(readWorkbook(empty.subarray(0, empty.length >> 1))).rejects.toThrow(NOT_A_WORKBOOK);
  });
});
