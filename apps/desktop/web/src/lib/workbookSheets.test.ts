import { describe, expect, it } from "vitest";
import { importResultText, problemsText, type ImportReply } from "./workbookNotes";
import { sheetsToDocument } from "./workbookSheets";
import type { Cell } from "./workbookCells";
import { headers, notesOf } from "./workbookTesting";

/** A reply as the server gives it: every named row of the reading counted as changed when it has an id. */
const REPLY: ImportReply = {
  message: "Restore data berhasil",
  imported: { categories: 1, suppliers: 1 },
  added: { categories: 1 },
  changed: { suppliers: 1 },
};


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

  it("a product without Satuan rows to use is sent without units; one whose rows mark no base is named", () => {
    const { document, sheets } = sheetsToDocument({
      Produk: [
        headers("Produk"),
        ["p1", "Kopi", "", "barang", "pcs"],
        ["p2", "Teh", "", "barang", "pcs"],
        ["p3", "Gula", "", "barang", "kg"],
        ["p4", "Minyak", "", "barang", "pcs"],
        ["p5", "Pijat", "", "jasa"],
      ],
      Satuan: [
        headers("Satuan"),
        ["u1", "p1", "pcs", 1, "", "", "", "Ya", "Ya"],
        ["u2", "p1", "renteng", 10],
        ["u3", "p2", "dus", 12],
        ["u4", "p3", "", 1, "", "", "", "Ya"],
        ["u5", "p5", "sesi", 1],
      ],
    });
    expect(document.products.map((p) => [p.name, p.units?.map((u) => u.unit_name)])).toEqual([
      ["Kopi", ["pcs", "renteng"]],
      ["Teh", ["dus"]],
      // Its one row is passed over: as with no rows, its units stay as stored.
      ["Gula", undefined],
      ["Minyak", undefined],
      ["Pijat", ["sesi"]],
    ]);
    expect(document.products.filter((p) => !("units" in p)).map((p) => p.name)).toEqual(["Gula", "Minyak"]);
    expect(notesOf(sheets, "Satuan")).toEqual([
      "Sheet 'Satuan': 3 dipakai, 2 dilewati.",
      "- baris 6 dilewati: produknya jasa; satuan dan harga grosir jasa tidak diubah.",
      "- baris 5 dilewati: nama_satuan kosong.",
      "- tidak ada baris satuan dasar (Ya di kolom satuan_dasar) untuk produk \"Teh\" (Sheet 'Produk' baris 3): satuan dasarnya tetap seperti tersimpan (produk baru: dari kolom satuan_dasar sheet 'Produk').",
    ]);
    const many: Cell[][] = [headers("Produk")];
    const rows: Cell[][] = [headers("Satuan")];
    for (let i = 1; i <= 10; i++) {
      many.push([`p${i}`, `Produk ${i}`, "", "barang", "pcs"]);
      rows.push(["", `p${i}`, "dus", 12]);
    }
    expect(notesOf(sheetsToDocument({ "Produk Mei": many, Satuan: rows }).sheets, "Satuan").at(-1)).toBe(
      "- tidak ada baris satuan dasar (Ya di kolom satuan_dasar) untuk produk " +
        Array.from({ length: 8 }, (_, i) => `"Produk ${i + 1}" (Sheet 'Produk Mei' baris ${i + 2})`).join(", ") +
        " dan 2 produk lain: satuan dasarnya tetap seperti tersimpan (produk baru: dari kolom satuan_dasar sheet 'Produk').",
    );
  });

  it("reads each Satuan and HargaGrosir row's product id a few times, however many products there are", () => {
    let reads = 0;
    // A cell whose text is read through its shown text: every read is counted.
    const counted = (text: string): Cell => ({
      date: new Date(0),
      get shown() {
        reads++;
        return text;
      },
    });
    const products: Cell[][] = [headers("Produk")];
    const units: Cell[][] = [headers("Satuan")];
    const tiers: Cell[][] = [headers("HargaGrosir")];
    const PRODUCTS = 300;
    for (let i = 0; i < PRODUCTS; i++) {
      products.push([`p${i}`, `Produk ${i}`, "", "barang", "pcs"]);
      units.push(["", counted(`p${i}`), "pcs", 1, "", "", "", "Ya"], ["", counted(`p${i}`), "dus", 12]);
      tiers.push([counted(`p${i}`), 10, "", 900]);
    }
    const { document, problems } = sheetsToDocument({ Produk: products, Satuan: units, HargaGrosir: tiers });
    expect(problems).toEqual([]);
    expect(document.products[PRODUCTS - 1].units?.map((u) => u.unit_name)).toEqual(["pcs", "dus"]);
    expect(document.products[PRODUCTS - 1].tiers).toHaveLength(1);
    const cells = PRODUCTS * 3;
    expect(reads / cells).toBeLessThanOrEqual(8);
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
      "Import selesai: 1 ditambah, 1 diubah.",
      "Sheet 'kategori': 1 ditambah, 0 diubah, 0 tidak berubah, 0 dilewati.",
      "- Kolom tidak ditemukan: id, untuk_tipe, aktif (dianggap kosong).",
      "Sheet 'Harga Grosir' (dibaca sebagai 'HargaGrosir'): 0 dipakai, 0 dilewati.",
      "Sheet ' supplier ': 0 ditambah, 1 diubah, 0 tidak berubah, 0 dilewati.",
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
      ["Sheet 'Produk baru' (dibaca sebagai 'Produk'): 0 ditambah, 0 diubah, 0 tidak berubah, 0 dilewati.", "Sheet tersembunyi 'produk' dilewati."],
    ],
    ["a hidden sheet alone", { Produk: goods("Teh", 7500) }, ["Produk"], undefined, ["Sheet tersembunyi 'Produk' dilewati."]],
    [
      "a near name beside the sheet itself",
      { Produk: goods("Teh", 7500), "Produk baru": goods("Teh Baru", 8000) },
      [],
      "Teh",
      [
        "Sheet 'Produk': 0 ditambah, 0 diubah, 0 tidak berubah, 0 dilewati.",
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
    ["a misspelt name", { Prduk: goods("Teh", 7500) }, [], "Teh", ["Sheet 'Prduk' (dibaca sebagai 'Produk'): 0 ditambah, 0 diubah, 0 tidak berubah, 0 dilewati."]],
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

