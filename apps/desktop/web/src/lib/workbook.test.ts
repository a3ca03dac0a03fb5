import { beforeAll, describe, expect, it } from "vitest";
import {
  documentToSheets,
  NOT_A_WORKBOOK,
  numberText,
  optionalTextCell,
  problemsText,
  productTypeCell,
  readWorkbook,
  refusalText,
  SAMPLE_DOCUMENT,
  SHEETS,
  sheetsToDocument,
  textCell,
  writeWorkbook,
  yesNoCell,
  importResultText,
  type BackupDocument,
  type ImportReply,
  type SheetReport,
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

/** A reply as the server gives it: every named row of the reading counted as changed when it has an id. */
const REPLY: ImportReply = {
  message: "Restore data berhasil",
  imported: { categories: 1, suppliers: 1 },
  added: { categories: 1 },
  changed: { suppliers: 1 },
};

/** The result text's lines of one expected sheet. */
function notesOf(sheets: SheetReport[], sheet: string): string[] {
  const report = sheets.find((r) => r.as === sheet || r.name === sheet);
  return report ? importResultText({ imported: {} }, [report]).split("\n").slice(1) : [];
}

describe("sheets to document", () => {
  it("attaches Satuan and HargaGrosir rows by product id, noting those that match none", () => {
    const { document, sheets, problems } = sheetsToDocument({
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
    // The units and tier of a service are sent, but the server leaves a service's own as they are.
    expect(notesOf(sheets, "Satuan")).toEqual([
      "Sheet 'Satuan': 0 dipakai, 4 dilewati.",
      "- baris 4 dilewati: id_produk kosong.",
      "- baris 5 dilewati: id_produk tidak cocok dengan id produk di sheet Produk.",
      "- baris 2, 3 dilewati: produknya jasa; satuan dan harga grosir jasa tidak diubah.",
    ]);
    expect(notesOf(sheets, "HargaGrosir")).toEqual([
      "Sheet 'HargaGrosir': 0 dipakai, 2 dilewati.",
      "- baris 3 dilewati: id_produk kosong.",
      "- baris 2 dilewati: produknya jasa; satuan dan harga grosir jasa tidak diubah.",
    ]);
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
    const { document, sheets } = sheetsToDocument({
      " supplier ": [["ID", " Nama ", "TERMIN_HARI"], ["s1", "PT Maju", 14]],
      "Harga Grosir": [headers("HargaGrosir")],
      Lain: [["x"]],
      kategori: [["nama"], ["Minuman"]],
      Info: [["kunci", "nilai"], ["VERSI", "1"]],
    });
    expect(document.suppliers).toEqual([{ id: "s1", name: "PT Maju", payment_terms_days: 14 }]);
    expect(document.categories).toEqual([{ name: "Minuman", for_type: "both", is_active: true }]);
    expect(document.customers).toEqual([]);
    expect(importResultText(REPLY, sheets).split("\n")).toEqual([
      "Restore data berhasil. Kategori 1, satuan 0, produk 0, pelanggan 0, supplier 1.",
      "Sheet 'kategori': 1 ditambah, 0 diubah, 0 dilewati.",
      "- Kolom tidak ditemukan: id, untuk_tipe, aktif (dianggap kosong).",
      "Sheet 'Harga Grosir' (dibaca sebagai 'HargaGrosir'): 0 dipakai, 0 dilewati.",
      "Sheet ' supplier ': 0 ditambah, 1 diubah, 0 dilewati.",
      "- Kolom tidak ditemukan: telepon, alamat (dianggap kosong).",
      "Sheet 'Lain' tidak dikenal, dilewati.",
      "Sheet tidak ditemukan, dianggap kosong: 'Produk', 'Satuan', 'Pelanggan', 'SatuanPreset', 'KategoriPengeluaran'.",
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

describe("where the rows are", () => {
  const product = ["p1", "Teh", "", "barang", "pcs", 5000, 7500];
  const title = ["Daftar Harga Toko Sari", null, null];
  it.each<[string, Cell[][], string[], string[]]>([
    ["a title row above the header", [title, headers("Produk"), product], ["baris 1 dilewati: bukan data."], []],
    ["titles and an empty row above it", [title, [], ["Desember 2026"], headers("Produk"), product], ["baris 1, 3 dilewati: bukan data."], []],
    ["the header on the tenth row", [...Array(9).fill([]), headers("Produk"), product], [], []],
    [
      "the header past the tenth row",
      [...Array(10).fill([]), headers("Produk"), product],
      [],
      ["Sheet 'Produk': baris judul kolom tidak ditemukan di 10 baris pertama. Baris judul harus memuat kolom nama."],
    ],
    [
      "a header without nama",
      [["id", "Nama Produk", "harga_jual"], ["p1", "Teh", 7500]],
      [],
      ["Sheet 'Produk': baris judul kolom tidak ditemukan di 10 baris pertama. Baris judul harus memuat kolom nama."],
    ],
    ["an empty sheet", [[], [null, ""]], [], []],
  ])("%s", (_label, rows, notes, problems) => {
    const reading = sheetsToDocument({ Produk: rows });
    expect(reading.problems).toEqual(problems);
    expect(reading.sheets.find((r) => r.as === "Produk")!.notes).toEqual(notes);
    expect(reading.document.products.map((p) => p.price_sell)).toEqual(problems.length || rows.length < 3 ? [] : [7500]);
  });

  it("a sheet without its header names the sheet, and nothing is sent", () => {
    const { problems } = sheetsToDocument({ Satuan: [["id_produk", "satuan"], ["p1", "dus"]], Produk: [headers("Produk"), product] });
    expect(problemsText(problems).split("\n")).toEqual([
      "Sheet 'Satuan': baris judul kolom tidak ditemukan di 10 baris pertama. Baris judul harus memuat kolom id_produk, nama_satuan.",
      "Tidak ada data yang diimpor. Perbaiki file lalu unggah lagi.",
    ]);
  });

  const goods = (name: string, price: number): Cell[][] => [headers("Produk"), ["p1", name, "", "barang", "pcs", 0, price]];
  it.each<[string, Record<string, Cell[][]>, string[], string | undefined, string[]]>([
    [
      "a hidden old price list beside the visible new one",
      { produk: goods("Teh Lama", 6000), "Produk baru": goods("Teh Baru", 7500) },
      ["produk"],
      "Teh Baru",
      ["Sheet 'Produk baru' (dibaca sebagai 'Produk'): 0 ditambah, 0 diubah, 0 dilewati.", "Sheet tersembunyi 'produk' dilewati."],
    ],
    ["a hidden sheet alone", { Produk: goods("Teh", 7500) }, ["Produk"], undefined, ["Sheet tersembunyi 'Produk' dilewati."]],
    [
      "a near name beside the sheet itself",
      { Produk: goods("Teh", 7500), "Produk baru": goods("Teh Baru", 8000) },
      [],
      "Teh",
      [
        "Sheet 'Produk': 0 ditambah, 0 diubah, 0 dilewati.",
        "Sheet 'Produk baru' tidak dikenal, dilewati. Namanya mirip sheet 'Produk': jika barisnya untuk 'Produk', pindahkan ke sheet itu.",
      ],
    ],
    [
      "two near names for one missing sheet",
      { "Produk baru": goods("Teh Baru", 8000), "Produk lama": goods("Teh Lama", 6000) },
      [],
      undefined,
      [
        "Sheet 'Produk baru' tidak dikenal, dilewati. Jika isinya untuk sheet 'Produk', ganti namanya menjadi 'Produk'.",
        "Sheet 'Produk lama' tidak dikenal, dilewati. Jika isinya untuk sheet 'Produk', ganti namanya menjadi 'Produk'.",
      ],
    ],
    ["a misspelt name", { Prduk: goods("Teh", 7500) }, [], "Teh", ["Sheet 'Prduk' (dibaca sebagai 'Produk'): 0 ditambah, 0 diubah, 0 dilewati."]],
    [
      "a name close to two sheets",
      { "Satuan Produk": goods("Teh", 7500) },
      [],
      undefined,
      ["Sheet 'Satuan Produk' tidak dikenal, dilewati. Namanya mirip sheet 'Produk' atau 'Satuan': ganti namanya menjadi nama sheet yang dimaksud."],
    ],
    ["a name close to nothing", { Sheet1: goods("Teh", 7500) }, [], undefined, ["Sheet 'Sheet1' tidak dikenal, dilewati."]],
  ])("%s", (_label, book, hidden, read, lines) => {
    const { document, sheets } = sheetsToDocument(book, hidden);
    expect(document.products[0]?.name).toBe(read);
    const text = importResultText({ message: "Restore data berhasil" }, sheets).split("\n");
    expect(text.filter((l) => l.startsWith("Sheet") && !l.startsWith("Sheet tidak ditemukan"))).toEqual(lines);
  });

  it("a sheet matching another's name is named and passed over", () => {
    const { document, sheets } = sheetsToDocument({ Produk: goods("Teh", 7500), " PRODUK ": goods("Kopi", 9000) });
    expect(document.products.map((p) => p.name)).toEqual(["Teh"]);
    expect(sheets.at(-1)!.line).toBe("Sheet ' PRODUK ' sama dengan sheet 'Produk', dilewati.");
  });
});

describe("texts of cells that are no plain text", () => {
  const on = (cell: Cell, column = "sku") => {
    const row: Cell[] = ["p1", "Teh", "", "barang"];
    row[(headers("Produk") as string[]).indexOf(column)] = cell;
    return sheetsToDocument({ Produk: [headers("Produk"), row] });
  };
  const DATE = new Date(Date.UTC(2026, 11, 10));
  it.each<[string, Cell, string, string | RegExp]>([
    ["a date with its shown text", { date: DATE, shown: "10/12/26" }, "sku", "10/12/26"],
    ["a date in a yes/no column", { date: DATE, shown: "10/12/26" }, "aktif", "true"],
    ["a date whose text only the computer knows", { date: DATE }, "sku", /^berisi tanggal 10\/12\/2026 yang tampilannya bergantung pada pengaturan komputer\. Ubah format sel menjadi Teks/],
    ["a formula without its result in a text column", { formula: "A1&B1" }, "sku", /^berisi rumus tanpa nilai tersimpan; buka dan simpan ulang file/],
    ["a formula without its result in the name", { formula: "A1&B1" }, "nama", /^berisi rumus tanpa nilai tersimpan/],
    ["a formula without its result in a yes/no column", { formula: "A1=1" }, "aktif", /^berisi rumus tanpa nilai tersimpan/],
  ])("%s", (_label, cell, column, expected) => {
    const { document, problems } = on(cell, column);
    if (expected instanceof RegExp) {
      expect(problems).toHaveLength(1);
      expect(problems[0]).toMatch(new RegExp(`^Sheet 'Produk' baris 2, kolom ${column}: `));
      expect(problems[0].replace(/^[^:]*: /, "")).toMatch(expected);
    } else {
      expect(problems).toEqual([]);
      const p = document.products[0] as unknown as Record<string, unknown>;
      expect(String(column === "sku" ? p.sku : p.is_active)).toBe(expected);
    }
  });
});

describe("the import's result", () => {
  it("one group per sheet: the counts of the server, then what the reader passed over", () => {
    const { sheets } = sheetsToDocument({
      Produk: [["Harga Mei"], headers("Produk"), ["p1", "Teh", "", "barang"], ["p2", ""], ["", "Kopi"]],
      SatuanPreset: [headers("SatuanPreset"), ["", "pcs"], ["", "dus"], ["", "kg"]],
      Satuan: [headers("Satuan"), ["", "p1", "pcs", 1], ["", "p1", "", 12], ["", "p9", "dus", 12]],
      Info: [["Kunci", "Nilai"], ["versi", 1]],
      Lama: [["x"]],
    });
    const reply: ImportReply = {
      message: "Restore data berhasil",
      imported: { products: 2, unit_presets: 1 },
      added: { products: 1, unit_presets: 1 },
      changed: { products: 1 },
      skipped: { unit_presets: 2 },
    };
    expect(importResultText(reply, sheets).split("\n")).toEqual([
      "Restore data berhasil. Kategori 0, satuan 1, produk 2, pelanggan 0, supplier 0.",
      "Sheet 'Produk': 1 ditambah, 1 diubah, 1 dilewati.",
      "- baris 1 dilewati: bukan data.",
      "- baris 4 dilewati: nama kosong.",
      "Sheet 'Satuan': 1 dipakai, 2 dilewati.",
      "- baris 4 dilewati: id_produk tidak cocok dengan id produk di sheet Produk.",
      "- baris 3 dilewati: nama_satuan kosong.",
      "Sheet 'SatuanPreset': 1 ditambah, 0 diubah, 2 dilewati.",
      "- 2 dilewati: namanya sudah dipakai satuan lain.",
      "Sheet 'Lama' tidak dikenal, dilewati.",
      "Sheet tidak ditemukan, dianggap kosong: 'Kategori', 'HargaGrosir', 'Pelanggan', 'Supplier', 'KategoriPengeluaran'.",
    ]);
  });

  it("long lists of rows name the first eight and how many more", () => {
    const rows: Cell[][] = [headers("Pelanggan"), ...Array.from({ length: 11 }, () => ["x", "", "0812"])];
    const report = sheetsToDocument({ Pelanggan: rows }).sheets.find((r) => r.as === "Pelanggan")!;
    expect(report.notes).toEqual(["baris 2, 3, 4, 5, 6, 7, 8, 9 dan 3 baris lain dilewati: nama kosong."]);
    expect(report.skipped).toBe(11);
  });

  it("a server refusal names the sheet, row and column of the place it names", () => {
    const { places } = sheetsToDocument({
      "Produk baru": [headers("Produk"), ["p1", "Teh", "", "barang"], ["", ""], ["p2", "Kopi", "", "barang"]],
      Satuan: [headers("Satuan"), ["u1", "p2", "pcs"], ["u9", "p1", "pcs"], ["u1", "p2", "dus"]],
      Pelanggan: [headers("Pelanggan"), ["", "Budi"]],
    });
    const refusal = (text: string) => refusalText(text, places).split("\n");
    expect(refusal('products[1].units[1]: Satuan "dus" memakai id "u1" yang sudah dipakai satuan "pcs" di produk ini.')).toEqual([
      "Sheet 'Satuan' baris 4: Satuan \"dus\" memakai id \"u1\" yang sudah dipakai satuan \"pcs\" di produk ini.",
      "Tidak ada data yang diimpor. Perbaiki file lalu unggah lagi.",
    ]);
    expect(refusal("Failed to deserialize the JSON body into the target type: products[1].units[0].conversion_factor: invalid type")[0]).toBe(
      "Failed to deserialize the JSON body into the target type: Sheet 'Satuan' baris 2, kolom konversi: invalid type",
    );
    expect(refusal("customers[0].credit_limit: invalid type")[0]).toBe("Sheet 'Pelanggan' baris 2, kolom limit_kredit: invalid type");
    expect(refusal("products[1]: missing field `product_type`")[0]).toBe("Sheet 'Produk baru' baris 4: missing field `product_type`");
    expect(refusal("Akses ditolak")).toEqual(["Akses ditolak", "Tidak ada data yang diimpor. Perbaiki file lalu unggah lagi."]);
    expect(refusal("products[7].units[0]: x")[0]).toBe("products[7].units[0]: x");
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

  it("a file that is no workbook says so in Indonesian", async () => {
    await expect(readWorkbook(new TextEncoder().encode("nama;harga\r\nTeh;5000\r\n"))).rejects.toThrow(NOT_A_WORKBOOK);
    const ExcelJS = (await import("exceljs")).default;
    const empty = new Uint8Array(await new ExcelJS.Workbook().xlsx.writeBuffer());
    await expect(readWorkbook(empty.subarray(0, empty.length >> 1))).rejects.toThrow(NOT_A_WORKBOOK);
  });
});
