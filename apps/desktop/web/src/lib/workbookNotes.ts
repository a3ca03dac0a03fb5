// The texts of an import's outcome: a workbook refused before anything was sent, the result of
// one the server took (its counts and the reader's notes, sheet by sheet), and a server refusal
// with the places it names put as the workbook's sheet, row and column.
import { type DocumentPlaces, type ListKey, type SheetName, type SheetReport } from "./workbookSheets";

/** The refusal of a workbook with problems: the first five, how many more, and that nothing was imported. */
export function problemsText(problems: string[]): string {
  const shown = problems.slice(0, 5);
  const more = problems.length - shown.length;
  return [...shown, ...(more > 0 ? [`... dan ${more} masalah lain.`] : []), NOTHING_IMPORTED].join("\n");
}

const NOTHING_IMPORTED = "Tidak ada data yang diimpor. Perbaiki file lalu unggah lagi.";

// The import's answer

type ListCounts = Partial<Record<ListKey, number>>;

export interface ImportReply {
  message?: string;
  imported?: ListCounts;
  added?: ListCounts;
  changed?: ListCounts;
  /** Rows whose stored values already were the workbook's: not written again. */
  unchanged?: ListCounts;
  skipped?: ListCounts;
  /** Stored goods whose rows brought no unit: their units stayed as stored. */
  units_kept?: string[];
}

const LIST_OF: Partial<Record<SheetName, ListKey>> = {
  Kategori: "categories",
  SatuanPreset: "unit_presets",
  KategoriPengeluaran: "expense_categories",
  Produk: "products",
  Pelanggan: "customers",
  Supplier: "suppliers",
};

const LISTS = Object.values(LIST_OF);
const total = (counts: ListCounts | undefined) => LISTS.reduce((sum, key) => sum + (counts?.[key] ?? 0), 0);

/**
 * What the import did, over every list: "Import selesai: 2 diubah, 20 tidak berubah." (the counts
 * that are not 0), or that nothing moved. Rows the reader passed over on the list sheets count
 * as skipped.
 */
export function importHeadline(reply: ImportReply, sheets: SheetReport[]): string {
  const readerSkipped = sheets.reduce((sum, r) => sum + (r.as && LIST_OF[r.as] ? r.skipped : 0), 0);
  const counts: [number, string][] = [
    [total(reply.added), "ditambah"],
    [total(reply.changed), "diubah"],
    [total(reply.unchanged), "tidak berubah"],
    [total(reply.skipped) + readerSkipped, "dilewati"],
  ];
  const parts = counts.filter(([n]) => n > 0).map(([n, word]) => `${n} ${word}`);
  if (counts[0][0] + counts[1][0] > 0) return `Import selesai: ${parts.join(", ")}.`;
  return `Import selesai: tidak ada perubahan${parts.length ? ` (${parts.join(", ")})` : ""}.`;
}

/**
 * The import's success text: what it did (importHeadline), then one group per sheet: what it
 * added, changed, found unchanged and skipped, and what the reader passed over, one line each;
 * then the products whose units the file left out, which the server kept.
 */
export function importResultText(reply: ImportReply, sheets: SheetReport[]): string {
  const lines = [importHeadline(reply, sheets)];
  const missing = sheets.filter((r) => r.missing).map((r) => `'${r.name}'`);
  for (const report of sheets) {
    if (report.missing) continue;
    if (report.line) {
      lines.push(report.line);
      continue;
    }
    const sheet = report.as!;
    const title = report.name.trim().toLowerCase() === sheet.toLowerCase() ? `Sheet '${report.name}'` : `Sheet '${report.name}' (dibaca sebagai '${sheet}')`;
    const key = LIST_OF[sheet];
    const serverSkipped = key ? (reply.skipped?.[key] ?? 0) : 0;
    if (key) {
      const counts = [`${reply.added?.[key] ?? 0} ditambah`, `${reply.changed?.[key] ?? 0} diubah`, `${reply.unchanged?.[key] ?? 0} tidak berubah`];
      lines.push(`${title}: ${counts.join(", ")}, ${report.skipped + serverSkipped} dilewati.`);
    } else if (sheet === "Info") {
      if (report.notes.length === 0 && title === `Sheet '${report.name}'`) continue;
      lines.push(`${title}:`);
    } else lines.push(`${title}: ${report.used} dipakai, ${report.skipped} dilewati.`);
    const notes = [...report.notes];
    if (sheet === "SatuanPreset" && serverSkipped > 0) notes.push(`${serverSkipped} dilewati: namanya sudah dipakai satuan lain.`);
    lines.push(...notes.map((note) => `- ${note}`));
  }
  lines.push(...keptUnitsLines(reply.units_kept ?? []));
  if (missing.length) lines.push(`Sheet tidak ditemukan, dianggap kosong: ${missing.join(", ")}.`);
  return lines.join("\n");
}

const KEPT_SHOWN = 8;

/** One line per product whose units the file left out and the server kept, the first eight and how many more. */
function keptUnitsLines(names: string[]): string[] {
  const lines = names.slice(0, KEPT_SHOWN).map((name) => `Satuan produk ${name} tidak ada di file: satuannya tidak diubah.`);
  const more = names.length - KEPT_SHOWN;
  if (more > 0) lines.push(`... dan ${more} produk lain yang satuannya tidak ada di file: satuannya juga tidak diubah.`);
  return lines;
}

/** The workbook column of each member of the document's records. */
const COLUMN_OF: Record<ListKey | "units" | "tiers", Record<string, string>> = {
  categories: { id: "id", name: "nama", for_type: "untuk_tipe", is_active: "aktif" },
  unit_presets: { id: "id", name: "nama" },
  expense_categories: { id: "id", name: "nama", is_active: "aktif" },
  products: {
    id: "id",
    name: "nama",
    sku: "sku",
    product_type: "tipe",
    base_unit_name: "satuan_dasar",
    price_buy_base: "harga_beli",
    price_sell: "harga_jual",
    stock_base: "stok",
    min_stock_base: "min_stok",
    category_id: "id_kategori",
    is_active: "aktif",
  },
  units: {
    id: "id",
    unit_name: "nama_satuan",
    conversion_factor: "konversi",
    barcode: "barcode",
    price_buy: "harga_beli",
    price_sell: "harga_jual",
    is_base: "satuan_dasar",
    is_default_sale: "default_jual",
  },
  tiers: { min_qty: "qty_min", max_qty: "qty_max", price_per_base_unit: "harga_per_satuan_dasar", label: "label", sort_order: "urutan" },
  customers: { id: "id", name: "nama", phone: "telepon", address: "alamat", credit_limit: "limit_kredit" },
  suppliers: { id: "id", name: "nama", phone: "telepon", address: "alamat", payment_terms_days: "termin_hari" },
};

const SHEET_OF: Record<ListKey | "units" | "tiers", SheetName> = {
  categories: "Kategori",
  unit_presets: "SatuanPreset",
  expense_categories: "KategoriPengeluaran",
  products: "Produk",
  units: "Satuan",
  tiers: "HargaGrosir",
  customers: "Pelanggan",
  suppliers: "Supplier",
};

const DOCUMENT_PATH = /\b(categories|unit_presets|expense_categories|products|customers|suppliers)\[(\d+)\](?:\.(units|tiers)\[(\d+)\])?(?:\.([a-z_]+))?/g;

/**
 * A server refusal with every place it names in the document (products[2].units[1].conversion_factor)
 * put as the workbook's sheet, row and column, and that nothing was imported.
 */
export function refusalText(text: string, places: DocumentPlaces): string {
  const placed = text.replace(DOCUMENT_PATH, (path, list: ListKey, i: string, inner?: "units" | "tiers", j?: string, member?: string) => {
    const kind = inner ?? list;
    const number = inner ? places[inner][Number(i)]?.[Number(j)] : places.lists[list][Number(i)];
    if (number === undefined) return path;
    const sheet = SHEET_OF[kind];
    const column = member ? COLUMN_OF[kind][member] : undefined;
    return `Sheet '${places.labels[sheet] ?? sheet}' baris ${number}${column ? `, kolom ${column}` : ""}`;
  });
  return `${placed}\n${NOTHING_IMPORTED}`;
}

