import { describe, expect, it } from "vitest";
import { importResultText, refusalText, type ImportReply } from "./workbookNotes";
import { sheetsToDocument } from "./workbookSheets";
import type { Cell } from "./workbookCells";
import { headers } from "./workbookTesting";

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
      unchanged: { products: 3 },
      skipped: { unit_presets: 2 },
    };
    expect(importResultText(reply, sheets).split("\n")).toEqual([
      "Import selesai: 2 ditambah, 1 diubah, 3 tidak berubah, 3 dilewati.",
      "Sheet 'Produk': 1 ditambah, 1 diubah, 3 tidak berubah, 1 dilewati.",
      "- baris 1 dilewati: bukan data.",
      "- baris 4 dilewati: nama kosong.",
      "Sheet 'Satuan': 1 dipakai, 2 dilewati.",
      "- baris 4 dilewati: id_produk tidak cocok dengan id produk di sheet Produk.",
      "- baris 3 dilewati: nama_satuan kosong.",
      "- tidak ada baris satuan dasar (Ya di kolom satuan_dasar) untuk produk \"Teh\" (Sheet 'Produk' baris 3): satuan dasarnya tetap seperti tersimpan (produk baru: dari kolom satuan_dasar sheet 'Produk').",
      "Sheet 'SatuanPreset': 1 ditambah, 0 diubah, 0 tidak berubah, 2 dilewati.",
      "- 2 dilewati: namanya sudah dipakai satuan lain.",
      "Sheet 'Lama' tidak dikenal, dilewati.",
      "Sheet tidak ditemukan, dianggap kosong: 'Kategori', 'HargaGrosir', 'Pelanggan', 'Supplier', 'KategoriPengeluaran'.",
    ]);
  });

  it("the headline says what the import did over every sheet, or that nothing moved", () => {
    const { sheets } = sheetsToDocument({ Produk: [headers("Produk"), ["p1", "Teh", "", "barang"]], Pelanggan: [headers("Pelanggan"), ["k1", "Budi"]] });
    const headline = (reply: ImportReply) => importResultText(reply, sheets).split("\n")[0];
    expect(headline({ message: "Restore data berhasil", changed: { products: 2 }, unchanged: { products: 12, customers: 8 } })).toBe(
      "Import selesai: 2 diubah, 20 tidak berubah.",
    );
    expect(headline({ message: "Restore data berhasil", unchanged: { products: 12, customers: 8 } })).toBe("Import selesai: tidak ada perubahan (20 tidak berubah).");
    expect(headline({ unchanged: {}, skipped: { unit_presets: 2 } })).toBe("Import selesai: tidak ada perubahan (2 dilewati).");
    expect(headline({})).toBe("Import selesai: tidak ada perubahan.");
  });

  it("names the products whose units the file left out and the server kept, the first eight and how many more", () => {
    const { sheets } = sheetsToDocument({ Produk: [headers("Produk"), ["p1", "Kopi", "", "barang"]] });
    const kept = (names: string[]) => importResultText({ unchanged: { products: 1 }, units_kept: names }, sheets).split("\n").filter((l) => l.includes("tidak ada di file"));
    expect(kept(["Kopi"])).toEqual(["Satuan produk Kopi tidak ada di file: satuannya tidak diubah."]);
    const many = kept(Array.from({ length: 11 }, (_, i) => `P${i + 1}`));
    expect(many).toHaveLength(9);
    expect(many[7]).toBe("Satuan produk P8 tidak ada di file: satuannya tidak diubah.");
    expect(many[8]).toBe("... dan 3 produk lain yang satuannya tidak ada di file: satuannya juga tidak diubah.");
    expect(kept([])).toEqual([]);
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
    // One price in two cells: both are named.
    expect(refusal("products[1].price_sell dan products[1].units[0].price_sell: harga jual satuan dasar ...")[0]).toBe(
      "Sheet 'Produk baru' baris 4, kolom harga_jual dan Sheet 'Satuan' baris 2, kolom harga_jual: harga jual satuan dasar ...",
    );
    expect(refusal("products[0].price_buy_base dan products[0].units[0].price_buy: ...")[0]).toBe(
      "Sheet 'Produk baru' baris 2, kolom harga_beli dan Sheet 'Satuan' baris 3, kolom harga_beli: ...",
    );
  });
});

