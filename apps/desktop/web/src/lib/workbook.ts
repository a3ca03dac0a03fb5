// The master-data workbook: nine named sheets, one header row each, built from the backup
// document of GET /backup/export and read back into the document POST /backup/import takes.
// The cell readers and the sheet <-> document conversions are pure; the XLSX reader and
// writer are loaded only when a workbook is made or read.

/** A cell as the reader sees it: a number, a text, true/false or nothing. */
export type Cell = string | number | boolean | null | undefined;

// Cell readers

/** Empty or missing: ""; else the value as text, trimmed. */
export function textCell(value: Cell): string {
  if (value === null || value === undefined) return "";
  return String(value).trim();
}

/** The text cell; "" is absent. */
export function optionalTextCell(value: Cell): string | undefined {
  const text = textCell(value);
  return text === "" ? undefined : text;
}

const YES = new Set(["ya", "yes", "1", "true", "aktif"]);
const NO = new Set(["tidak", "no", "0", "false", "nonaktif"]);

export function yesNoCell(value: Cell, fallback: boolean): boolean {
  const text = textCell(value).toLowerCase();
  if (YES.has(text)) return true;
  if (NO.has(text)) return false;
  return fallback;
}

// "." is the decimal point and an exponent is allowed; grouping marks make no number.
const DECIMAL = /^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/i;

export function optionalNumberCell(value: Cell): number | undefined {
  if (value === null || value === undefined || value === "") return undefined;
  if (typeof value === "number") return Number.isFinite(value) ? value : undefined;
  const text = String(value).trim();
  if (!DECIMAL.test(text)) return undefined;
  const n = Number(text);
  return Number.isFinite(n) ? n : undefined;
}

export const numberCell = (value: Cell, fallback: number): number => optionalNumberCell(value) ?? fallback;

/** "jasa" only for that word; any other type is goods. */
export const productTypeCell = (value: Cell): "barang" | "jasa" => (textCell(value).toLowerCase() === "jasa" ? "jasa" : "barang");

// The document (the import's members; the export adds a few the import ignores)

export interface UnitRecord {
  id?: string;
  product_id?: string;
  unit_name: string;
  conversion_factor?: number;
  barcode?: string | null;
  price_buy?: number | null;
  price_sell?: number | null;
  is_base?: boolean;
  is_default_sale?: boolean;
}

export interface TierRecord {
  min_qty?: number;
  max_qty?: number | null;
  price_per_base_unit?: number;
  label?: string | null;
  sort_order?: number;
}

export interface ProductRecord {
  id?: string;
  name: string;
  sku?: string | null;
  product_type: string;
  base_unit_name?: string | null;
  price_buy_base?: number | null;
  price_sell?: number | null;
  stock_base?: number | null;
  min_stock_base?: number | null;
  category_id?: string | null;
  is_active?: boolean;
  units?: UnitRecord[];
  tiers?: TierRecord[];
}

export interface BackupDocument {
  version?: number;
  exported_at?: string;
  store_name?: string;
  store_address?: string | null;
  categories: { id?: string; name: string; for_type?: string; is_active?: boolean }[];
  unit_presets: { id?: string; name: string }[];
  expense_categories: { id?: string; name: string; is_active?: boolean }[];
  products: ProductRecord[];
  customers: { id?: string; name: string; phone?: string | null; address?: string | null; credit_limit?: number }[];
  suppliers: { id?: string; name: string; phone?: string | null; address?: string | null; payment_terms_days?: number }[];
}

// The sheets

export const SHEETS = [
  ["Info", ["Kunci", "Nilai"]],
  ["Kategori", ["id", "nama", "untuk_tipe", "aktif"]],
  [
    "Produk",
    ["id", "nama", "sku", "tipe", "satuan_dasar", "harga_beli", "harga_jual", "stok", "min_stok", "id_kategori", "aktif"],
  ],
  ["Satuan", ["id", "id_produk", "nama_satuan", "konversi", "barcode", "harga_beli", "harga_jual", "satuan_dasar", "default_jual"]],
  ["HargaGrosir", ["id_produk", "qty_min", "qty_max", "harga_per_satuan_dasar", "label", "urutan"]],
  ["Pelanggan", ["id", "nama", "telepon", "alamat", "limit_kredit"]],
  ["Supplier", ["id", "nama", "telepon", "alamat", "termin_hari"]],
  ["SatuanPreset", ["id", "nama"]],
  ["KategoriPengeluaran", ["id", "nama", "aktif"]],
] as const;

export type SheetName = (typeof SHEETS)[number][0];

/** Each sheet's rows of cells, its header row first. */
export type SheetRows = Record<SheetName, Cell[][]>;

const activeText = (active: boolean | undefined) => (active === false ? "Tidak" : "Ya");
const yesText = (flag: boolean | undefined) => (flag ? "Ya" : "Tidak");
/** Absent and null become an empty cell. */
const cell = (value: Cell): Cell => (value === undefined ? null : value);

export function documentToSheets(doc: BackupDocument): SheetRows {
  const body: Record<SheetName, Cell[][]> = {
    Info: [
      ["versi", doc.version ?? 1],
      ["diekspor", doc.exported_at ?? ""],
      ["nama_toko", doc.store_name ?? ""],
      ["alamat_toko", doc.store_address ?? ""],
    ],
    Kategori: doc.categories.map((c) => [cell(c.id), c.name, cell(c.for_type), activeText(c.is_active)]),
    Produk: doc.products.map((p) => [
      cell(p.id),
      p.name,
      cell(p.sku),
      p.product_type,
      cell(p.base_unit_name),
      cell(p.price_buy_base),
      cell(p.price_sell),
      cell(p.stock_base),
      cell(p.min_stock_base),
      cell(p.category_id),
      activeText(p.is_active),
    ]),
    Satuan: doc.products.flatMap((p) =>
      (p.units ?? []).map((u) => [
        cell(u.id),
        cell(p.id),
        u.unit_name,
        cell(u.conversion_factor),
        cell(u.barcode),
        cell(u.price_buy),
        cell(u.price_sell),
        yesText(u.is_base),
        yesText(u.is_default_sale),
      ]),
    ),
    HargaGrosir: doc.products.flatMap((p) =>
      (p.tiers ?? []).map((t) => [cell(p.id), cell(t.min_qty), cell(t.max_qty), cell(t.price_per_base_unit), cell(t.label), cell(t.sort_order)]),
    ),
    Pelanggan: doc.customers.map((c) => [cell(c.id), c.name, cell(c.phone), cell(c.address), c.credit_limit ?? 0]),
    Supplier: doc.suppliers.map((s) => [cell(s.id), s.name, cell(s.phone), cell(s.address), s.payment_terms_days ?? 30]),
    SatuanPreset: doc.unit_presets.map((u) => [cell(u.id), u.name]),
    KategoriPengeluaran: doc.expense_categories.map((e) => [cell(e.id), e.name, activeText(e.is_active)]),
  };
  return Object.fromEntries(SHEETS.map(([name, headers]) => [name, [[...headers], ...body[name]]])) as SheetRows;
}

/** A data row keyed by its sheet's header texts; empty cells read "". */
export type SheetRecord = Record<string, Cell>;

/** Header-keyed rows of a sheet; a sheet without rows (or missing) gives none. */
export function sheetRecords(rows: Cell[][] | undefined): SheetRecord[] {
  if (!rows || rows.length === 0) return [];
  const headers = rows[0].map((h) => (h === null || h === undefined ? "" : String(h)));
  return rows.slice(1).map((row) => Object.fromEntries(headers.map((h, i) => [h, row[i] ?? ""])));
}

/** Only the keys whose value is present. */
function present<T extends object>(record: T): T {
  return Object.fromEntries(Object.entries(record).filter(([, v]) => v !== undefined)) as T;
}

const named = <T extends { name: string }>(list: T[]) => list.filter((r) => r.name !== "");

export interface WorkbookReading {
  document: BackupDocument;
  /** "Satuan" and "HargaGrosir" rows whose id_produk names no product of the document. */
  unmatchedRows: number;
}

export function sheetsToDocument(sheets: Partial<Record<string, Cell[][]>>): WorkbookReading {
  const read = (name: SheetName) => sheetRecords(sheets[name]);
  const info = new Map<string, Cell>();
  for (const row of read("Info")) info.set(textCell(row.Kunci ?? row.kunci).toLowerCase(), row.Nilai ?? row.nilai);

  const unitRows = read("Satuan");
  const tierRows = read("HargaGrosir");
  const products = named(
    read("Produk").map((row) => {
      const id = optionalTextCell(row.id);
      const units = id === undefined ? [] : unitRows.filter((u) => textCell(u.id_produk) === id);
      const tiers = id === undefined ? [] : tierRows.filter((t) => textCell(t.id_produk) === id);
      return present<ProductRecord>({
        id,
        name: textCell(row.nama),
        sku: optionalTextCell(row.sku),
        product_type: productTypeCell(row.tipe),
        base_unit_name: optionalTextCell(row.satuan_dasar),
        price_buy_base: optionalNumberCell(row.harga_beli),
        price_sell: optionalNumberCell(row.harga_jual),
        stock_base: optionalNumberCell(row.stok),
        min_stock_base: optionalNumberCell(row.min_stok),
        category_id: optionalTextCell(row.id_kategori),
        is_active: yesNoCell(row.aktif, true),
        units: units.length
          ? units.map((u) =>
              present<UnitRecord>({
                id: optionalTextCell(u.id),
                unit_name: textCell(u.nama_satuan),
                conversion_factor: numberCell(u.konversi, 1),
                barcode: optionalTextCell(u.barcode),
                price_buy: optionalNumberCell(u.harga_beli),
                price_sell: optionalNumberCell(u.harga_jual),
                is_base: yesNoCell(u.satuan_dasar, false),
                is_default_sale: yesNoCell(u.default_jual, false),
              }),
            )
          : undefined,
        tiers: tiers.length
          ? tiers.map((t) =>
              present<TierRecord>({
                min_qty: numberCell(t.qty_min, 1),
                max_qty: optionalNumberCell(t.qty_max),
                price_per_base_unit: numberCell(t.harga_per_satuan_dasar, 0),
                label: optionalTextCell(t.label),
                sort_order: optionalNumberCell(t.urutan),
              }),
            )
          : undefined,
      });
    }),
  );
  const productIds = new Set(products.flatMap((p) => (p.id === undefined ? [] : [p.id])));
  const unmatchedRows = [...unitRows, ...tierRows].filter((r) => !productIds.has(textCell(r.id_produk))).length;

  const document: BackupDocument = {
    version: numberCell(info.get("versi"), 1),
    categories: named(
      read("Kategori").map((row) =>
        present({
          id: optionalTextCell(row.id),
          name: textCell(row.nama),
          for_type: optionalTextCell(row.untuk_tipe) ?? "both",
          is_active: yesNoCell(row.aktif, true),
        }),
      ),
    ),
    unit_presets: named(read("SatuanPreset").map((row) => present({ id: optionalTextCell(row.id), name: textCell(row.nama) }))),
    expense_categories: named(
      read("KategoriPengeluaran").map((row) =>
        present({ id: optionalTextCell(row.id), name: textCell(row.nama), is_active: yesNoCell(row.aktif, true) }),
      ),
    ),
    products,
    customers: named(
      read("Pelanggan").map((row) =>
        present({
          id: optionalTextCell(row.id),
          name: textCell(row.nama),
          phone: optionalTextCell(row.telepon),
          address: optionalTextCell(row.alamat),
          credit_limit: optionalNumberCell(row.limit_kredit) ?? 0,
        }),
      ),
    ),
    suppliers: named(
      read("Supplier").map((row) =>
        present({
          id: optionalTextCell(row.id),
          name: textCell(row.nama),
          phone: optionalTextCell(row.telepon),
          address: optionalTextCell(row.alamat),
          payment_terms_days: optionalNumberCell(row.termin_hari) ?? 30,
        }),
      ),
    ),
  };
  return { document, unmatchedRows };
}

/** The sample workbook's document: every id empty, so its units and tier attach to nothing. */
export const SAMPLE_DOCUMENT: BackupDocument = {
  version: 1,
  exported_at: "",
  store_name: "Contoh Toko",
  store_address: "Jl. Contoh No. 1",
  categories: [
    { name: "Makanan", for_type: "barang", is_active: true },
    { name: "Minuman", for_type: "barang", is_active: true },
  ],
  unit_presets: [{ name: "pcs" }, { name: "kg" }, { name: "dus" }],
  expense_categories: [
    { name: "Operasional", is_active: true },
    { name: "Gaji", is_active: true },
  ],
  products: [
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
      units: [
        { unit_name: "pcs", conversion_factor: 1, barcode: "8991234567890", price_buy: 5000, price_sell: 7500, is_base: true, is_default_sale: true },
        { unit_name: "dus", conversion_factor: 12, price_buy: 55000, price_sell: 85000, is_base: false, is_default_sale: false },
      ],
      tiers: [{ min_qty: 10, max_qty: 49, price_per_base_unit: 7000, label: "Grosir kecil", sort_order: 1 }],
    },
  ],
  customers: [{ name: "Pelanggan Umum", credit_limit: 0 }],
  suppliers: [{ name: "Supplier Contoh", phone: "08123456789", address: "Jl. Supplier", payment_terms_days: 30 }],
};

export const TEMPLATE_FILE_NAME = "kelvarind-template-import.xlsx";
export const exportFileName = (today: string) => `kelvarind-data-${today}.xlsx`;
export const XLSX_TYPE = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// XLSX bytes

const loadExcel = async () => (await import("exceljs")).default;

export async function writeWorkbook(doc: BackupDocument): Promise<Uint8Array<ArrayBuffer>> {
  const ExcelJS = await loadExcel();
  const workbook = new ExcelJS.Workbook();
  const sheets = documentToSheets(doc);
  for (const [name] of SHEETS) workbook.addWorksheet(name).addRows(sheets[name]);
  return new Uint8Array(await workbook.xlsx.writeBuffer() as ArrayBuffer);
}

type RawValue = unknown;

/** A stored cell as one of the reader's kinds: rich text joined, a formula's result, a link's text. */
function plainValue(value: RawValue): Cell {
  if (value === null || value === undefined) return null;
  if (typeof value === "string" || typeof value === "number" || typeof value === "boolean") return value;
  if (value instanceof Date) return value.toISOString();
  if (typeof value === "object") {
    const v = value as { richText?: { text: string }[]; result?: RawValue; text?: RawValue; error?: string };
    if (Array.isArray(v.richText)) return v.richText.map((r) => r.text).join("");
    if ("result" in v) return plainValue(v.result);
    if ("text" in v) return plainValue(v.text);
  }
  return null;
}

export async function readWorkbook(bytes: Uint8Array): Promise<WorkbookReading> {
  const ExcelJS = await loadExcel();
  const workbook = new ExcelJS.Workbook();
  await workbook.xlsx.load(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer);
  const sheets: Record<string, Cell[][]> = {};
  for (const [name] of SHEETS) {
    const sheet = workbook.getWorksheet(name);
    if (!sheet) continue;
    const rows: Cell[][] = [];
    sheet.eachRow((row) => {
      const cells: Cell[] = [];
      row.eachCell({ includeEmpty: true }, (c, col) => (cells[col - 1] = plainValue(c.value)));
      rows.push(Array.from(cells, (c) => c ?? null));
    });
    sheets[name] = rows;
  }
  return sheetsToDocument(sheets);
}
