// The master-data workbook: nine named sheets, one header row each, built from the backup
// document of GET /backup/export and read back into the document POST /backup/import takes.
// The cell readers and the sheet <-> document conversions are pure; the XLSX reader and
// writer are loaded only when a workbook is made or read.
import { decimalComma } from "./format";

/** A cell as the reader sees it: a number, a text, true/false, a date, a spreadsheet error or nothing. */
export type Cell = string | number | boolean | Date | CellError | null | undefined;

/** A cell showing one of the spreadsheet's errors (#DIV/0!, #REF!, ...). */
export interface CellError {
  error: string;
}

const isError = (value: Cell): value is CellError => typeof value === "object" && value !== null && !(value instanceof Date);

// Cell readers

/** Empty or missing: ""; else the value as text, trimmed. */
export function textCell(value: Cell): string {
  if (value === null || value === undefined || isError(value)) return "";
  if (value instanceof Date) return value.toISOString();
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

/** What a number cell holds: a number, nothing, or why it is no number (with what to type). */
export type NumberReading = { value?: number } | { problem: string };

// A number typed or pasted as text. Plain: "." is the decimal point, an exponent is allowed.
const PLAIN = /^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/i;
// One mark followed by three digits reads two ways: 27.500 is 27500 with grouping, 27,5 without.
const ONE_GROUP = /^[+-]?[1-9]\d{0,2}[.,]\d{3}$/;
// The Indonesian form: "." between groups of three, "," before the decimals (1.000.000, 12.500,00).
const GROUPED = /^[+-]?[1-9]\d{0,2}(\.\d{3})+(,\d+)?$/;
const DECIMAL_COMMA = /^[+-]?\d+,\d+$/;

const TYPE_A_NUMBER = "Ketik angka saja, misalnya 27500 atau 27,5.";

/** A number text read as a plain or an unambiguous Indonesian number. */
export function numberText(text: string): NumberReading {
  const t = text.trim();
  if (t === "") return {};
  if (ONE_GROUP.test(t)) {
    const grouped = t.replace(/[.,]/, "");
    const decimal = decimalComma(Number(t.replace(",", ".")));
    return { problem: `"${t}" bisa dibaca ${grouped} atau ${decimal}. Ketik ${grouped} atau ${decimal} sesuai maksudnya.` };
  }
  let n = Number.NaN;
  if (PLAIN.test(t)) n = Number(t);
  else if (GROUPED.test(t) || DECIMAL_COMMA.test(t)) n = Number(t.replace(/\./g, "").replace(",", "."));
  return Number.isFinite(n) ? { value: n } : { problem: `"${t}" bukan angka. ${TYPE_A_NUMBER}` };
}

const dayText = (d: Date) => `${String(d.getUTCDate()).padStart(2, "0")}/${String(d.getUTCMonth() + 1).padStart(2, "0")}/${d.getUTCFullYear()}`;

/** A number cell: a numeric cell as it is, a text by `numberText`; a date, an error or a true/false is no number. */
export function numberCell(value: Cell): NumberReading {
  if (value === null || value === undefined) return {};
  if (typeof value === "number") return Number.isFinite(value) ? { value } : {};
  if (typeof value === "string") return numberText(value);
  if (value instanceof Date) {
    return { problem: `berisi tanggal ${dayText(value)}, bukan angka. Ubah format sel menjadi angka, lalu ketik angkanya (misalnya 27500).` };
  }
  if (typeof value === "boolean") return { problem: `berisi ${value ? "TRUE" : "FALSE"}, bukan angka. ${TYPE_A_NUMBER}` };
  return { problem: `berisi galat ${value.error}. Perbaiki rumusnya atau ketik nilainya.` };
}

/** "jasa" only for that word; any other type is goods. */
export const productTypeCell = (value: Cell): "barang" | "jasa" => (textCell(value).toLowerCase() === "jasa" ? "jasa" : "barang");

// The import's number rules, each with the server's text: refused here, where the cell is known.

interface NumberRule {
  ok: (n: number) => boolean;
  message: (n: number) => string;
}

const MAX_MONEY = 1e11;
const MAX_QUANTITY = 1e9;

const within = (text: string, low: number, high: number, range: string): NumberRule => ({
  ok: (n) => n >= low && n <= high,
  message: (n) => `${text} (${decimalComma(n)}). Ketik angka ${range}.`,
});
const money = (text: string) => within(text, 0, MAX_MONEY, "dari 0 sampai 100.000.000.000");
const stockFigure = (text: string) => within(text, 0, MAX_QUANTITY, "dari 0 sampai 1.000.000.000");
const BUY_PRICE = money("Harga beli tidak valid");
const SELL_PRICE = money("Harga jual tidak valid");
const TIER_QTY = stockFigure("Qty tier tidak valid");
const FACTOR: NumberRule = {
  ok: (n) => n >= 1e-6 && n <= MAX_QUANTITY,
  message: (n) =>
    n <= 0
      ? `Konversi satuan harus lebih dari 0 (${decimalComma(n)}). Ketik berapa satuan dasar isinya, misalnya 12.`
      : `Konversi satuan harus antara 0,000001 dan 1.000.000.000 (${decimalComma(n)}). Ketik angka di antara keduanya.`,
};
const whole = (example: string): NumberRule => ({
  ok: Number.isSafeInteger,
  message: (n) => `${decimalComma(n)} bukan bilangan bulat. Ketik bilangan bulat, misalnya ${example}.`,
});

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

/** A data row of a sheet: its number as the spreadsheet shows it, its cells by lower-case header. */
export interface SheetRow {
  sheet: SheetName;
  number: number;
  cells: Map<string, Cell>;
}

const headerKey = (value: Cell) => textCell(value).toLowerCase();
const isEmptyRow = (row: Cell[] | undefined) => !row || row.every((c) => textCell(c) === "" && !isError(c));

/**
 * The data rows of a sheet whose rows[i] is spreadsheet row i + 1 (holes are empty rows): the
 * first row that holds anything is the header row, matched ignoring case and blanks around it;
 * empty rows are passed over. Also the expected columns the header row lacks.
 */
export function sheetRows(sheet: SheetName, rows: Cell[][]): { rows: SheetRow[]; missing: string[] } {
  const headerAt = rows.findIndex((row) => !isEmptyRow(row));
  if (headerAt < 0) return { rows: [], missing: [] };
  const columns = rows[headerAt].map(headerKey);
  const out: SheetRow[] = [];
  for (let i = headerAt + 1; i < rows.length; i++) {
    const row = rows[i];
    if (isEmptyRow(row)) continue;
    const cells = new Map<string, Cell>();
    columns.forEach((key, c) => {
      if (key !== "" && !cells.has(key)) cells.set(key, row[c] ?? null);
    });
    out.push({ sheet, number: i + 1, cells });
  }
  const expected = SHEETS.find(([name]) => name === sheet)![1].map((h) => h.toLowerCase());
  return { rows: out, missing: out.length ? expected.filter((h) => !columns.includes(h)) : [] };
}

/** Reads the cells of sheet rows; every cell it cannot take is noted with its sheet, row and column. */
class CellReader {
  /** By sheet, row and column: a cell read twice is named once. */
  private readonly found = new Map<string, { row: SheetRow; text: string }>();

  private refuse(row: SheetRow, column: string, text: string) {
    const at = `Sheet '${row.sheet}' baris ${row.number}, kolom ${column}`;
    if (!this.found.has(at)) this.found.set(at, { row, text: `${at}: ${text}` });
  }

  /** In the order of the sheets, then of their rows. */
  problems(): string[] {
    const order = (row: SheetRow) => SHEETS.findIndex(([name]) => name === row.sheet);
    return [...this.found.values()].sort((a, b) => order(a.row) - order(b.row) || a.row.number - b.row.number).map((p) => p.text);
  }

  private cell(row: SheetRow, column: string): Cell {
    const value = row.cells.get(column.toLowerCase());
    if (!isError(value)) return value;
    this.refuse(row, column, `berisi galat ${value.error}. Perbaiki rumusnya atau ketik nilainya.`);
    return null;
  }

  text = (row: SheetRow, column: string) => textCell(this.cell(row, column));
  optionalText = (row: SheetRow, column: string) => optionalTextCell(this.cell(row, column));
  yesNo = (row: SheetRow, column: string, fallback: boolean) => yesNoCell(this.cell(row, column), fallback);

  /** The number of the cell, or undefined when it is empty or refused; `rule` is checked on a number. */
  number(row: SheetRow, column: string, rule?: NumberRule): number | undefined {
    const value = row.cells.get(column.toLowerCase());
    const read = numberCell(value ?? null);
    if ("problem" in read) {
      this.refuse(row, column, read.problem);
      return undefined;
    }
    if (read.value !== undefined && rule && !rule.ok(read.value)) this.refuse(row, column, rule.message(read.value));
    return read.value;
  }
}

/** Only the keys whose value is present. */
function present<T extends object>(record: T): T {
  return Object.fromEntries(Object.entries(record).filter(([, v]) => v !== undefined)) as T;
}

export interface WorkbookReading {
  document: BackupDocument;
  /** What the import passed over, for its success text: sheets, columns, rows naming no product. */
  notes: string[];
  /** Cells the import cannot take: any refuses the whole workbook before anything is sent. */
  problems: string[];
}

/** Finds the nine sheets by name ignoring case and blanks around it; the others and the missing ones are noted. */
function matchSheets(book: Record<string, Cell[][]>, notes: string[]): Partial<Record<SheetName, Cell[][]>> {
  const found: Partial<Record<SheetName, Cell[][]>> = {};
  const foundAs: Partial<Record<SheetName, string>> = {};
  for (const [name, rows] of Object.entries(book)) {
    const sheet = SHEETS.find(([known]) => known.toLowerCase() === name.trim().toLowerCase())?.[0];
    if (!sheet) notes.push(`Sheet '${name}' tidak dikenal, dilewati.`);
    else if (found[sheet]) notes.push(`Sheet '${name}' sama dengan sheet '${foundAs[sheet]}', dilewati.`);
    else {
      found[sheet] = rows;
      foundAs[sheet] = name;
    }
  }
  for (const [sheet] of SHEETS) if (!found[sheet]) notes.push(`Sheet '${sheet}' tidak ditemukan, dianggap kosong.`);
  return found;
}

/** The document of a workbook's sheets (by their names in workbook order; rows[i] is spreadsheet row i + 1). */
export function sheetsToDocument(book: Record<string, Cell[][]>): WorkbookReading {
  const notes: string[] = [];
  const sheets = matchSheets(book, notes);
  const read = (name: SheetName) => {
    const { rows, missing } = sheetRows(name, sheets[name] ?? []);
    if (missing.length) notes.push(`Kolom tidak ditemukan di sheet '${name}': ${missing.join(", ")}.`);
    return rows;
  };
  const cells = new CellReader();
  const { text, optionalText, yesNo } = cells;
  const num = cells.number.bind(cells);
  const named = (rows: SheetRow[]) => rows.filter((row) => text(row, "nama") !== "");

  let version = 1;
  for (const row of read("Info")) {
    if (text(row, "Kunci").toLowerCase() === "versi") version = num(row, "Nilai", whole("1")) ?? 1;
  }

  const unitRows = read("Satuan");
  const tierRows = read("HargaGrosir");
  const attached = (rows: SheetRow[], id: string | undefined) => (id === undefined ? [] : rows.filter((r) => text(r, "id_produk") === id));
  const products = named(read("Produk")).map((row) => {
    const id = optionalText(row, "id");
    const productType = productTypeCell(text(row, "tipe"));
    const units = attached(unitRows, id).map((u) => {
      const unitName = text(u, "nama_satuan");
      // The server checks the units it writes: a goods product's named ones.
      const checked = productType === "barang" && unitName !== "";
      return present<UnitRecord>({
        id: optionalText(u, "id"),
        unit_name: unitName,
        conversion_factor: num(u, "konversi", checked ? FACTOR : undefined) ?? 1,
        barcode: optionalText(u, "barcode"),
        price_buy: num(u, "harga_beli", checked ? BUY_PRICE : undefined),
        price_sell: num(u, "harga_jual", checked ? SELL_PRICE : undefined),
        is_base: yesNo(u, "satuan_dasar", false),
        is_default_sale: yesNo(u, "default_jual", false),
      });
    });
    const tiers = attached(tierRows, id).map((t) =>
      present<TierRecord>({
        min_qty: num(t, "qty_min", TIER_QTY) ?? 1,
        max_qty: num(t, "qty_max", TIER_QTY),
        price_per_base_unit: num(t, "harga_per_satuan_dasar", SELL_PRICE) ?? 0,
        label: optionalText(t, "label"),
        sort_order: num(t, "urutan", whole("1")),
      }),
    );
    return present<ProductRecord>({
      id,
      name: text(row, "nama"),
      sku: optionalText(row, "sku"),
      product_type: productType,
      base_unit_name: optionalText(row, "satuan_dasar"),
      price_buy_base: num(row, "harga_beli", BUY_PRICE),
      price_sell: num(row, "harga_jual", SELL_PRICE),
      stock_base: num(row, "stok", stockFigure("Stok tidak valid")),
      min_stock_base: num(row, "min_stok", stockFigure("Stok minimum tidak valid")),
      category_id: optionalText(row, "id_kategori"),
      is_active: yesNo(row, "aktif", true),
      units: units.length ? units : undefined,
      tiers: tiers.length ? tiers : undefined,
    });
  });
  const productIds = new Set(products.flatMap((p) => (p.id === undefined ? [] : [p.id])));
  const unmatched = [...unitRows, ...tierRows].filter((r) => !productIds.has(text(r, "id_produk"))).length;
  if (unmatched > 0) notes.push(`${unmatched} baris Satuan/HargaGrosir tanpa produk dilewati.`);

  const document: BackupDocument = {
    version,
    categories: named(read("Kategori")).map((row) =>
      present({
        id: optionalText(row, "id"),
        name: text(row, "nama"),
        for_type: optionalText(row, "untuk_tipe") ?? "both",
        is_active: yesNo(row, "aktif", true),
      }),
    ),
    unit_presets: named(read("SatuanPreset")).map((row) => present({ id: optionalText(row, "id"), name: text(row, "nama") })),
    expense_categories: named(read("KategoriPengeluaran")).map((row) =>
      present({ id: optionalText(row, "id"), name: text(row, "nama"), is_active: yesNo(row, "aktif", true) }),
    ),
    products,
    customers: named(read("Pelanggan")).map((row) =>
      present({
        id: optionalText(row, "id"),
        name: text(row, "nama"),
        phone: optionalText(row, "telepon"),
        address: optionalText(row, "alamat"),
        credit_limit: num(row, "limit_kredit") ?? 0,
      }),
    ),
    suppliers: named(read("Supplier")).map((row) =>
      present({
        id: optionalText(row, "id"),
        name: text(row, "nama"),
        phone: optionalText(row, "telepon"),
        address: optionalText(row, "alamat"),
        payment_terms_days: num(row, "termin_hari", whole("30")) ?? 30,
      }),
    ),
  };
  return { document, notes, problems: cells.problems() };
}

/** The refusal of a workbook with problems: the first five, how many more, and that nothing was imported. */
export function problemsText(problems: string[]): string {
  const shown = problems.slice(0, 5);
  const more = problems.length - shown.length;
  return [...shown, ...(more > 0 ? [`... dan ${more} masalah lain.`] : []), "Tidak ada data yang diimpor. Perbaiki file lalu unggah lagi."].join("\n");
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

export const NOT_A_WORKBOOK = "File bukan workbook Excel (.xlsx) yang valid";

type ExcelCell = import("exceljs").Cell;

/** What a boolean formula without a stored result gives; any other such formula reads empty. */
const BOOLEAN_FORMULA = /^\s*=?\s*(TRUE|FALSE)\s*\(\s*\)\s*$/i;

/** A stored value as one of the reader's kinds: rich text joined, a link's text, an error's code. */
function plainValue(value: unknown): Cell {
  if (value === null || value === undefined) return null;
  if (typeof value === "string" || typeof value === "number" || typeof value === "boolean" || value instanceof Date) return value;
  if (typeof value === "object") {
    const v = value as { richText?: { text: string }[]; text?: unknown; error?: unknown };
    if (Array.isArray(v.richText)) return v.richText.map((r) => r.text).join("");
    if (typeof v.error === "string") return { error: v.error };
    if ("text" in v) return plainValue(v.text);
  }
  return null;
}

/**
 * A cell's value; a formula by its stored result (false and 0 included), and TRUE() or FALSE()
 * without one by the formula itself.
 */
function cellValue(cell: ExcelCell, formulaType: number): Cell {
  if (cell.type !== formulaType) return plainValue(cell.value);
  const result: unknown = cell.result;
  if (result !== undefined && result !== null) return plainValue(result);
  const formula = BOOLEAN_FORMULA.exec(cell.formula ?? "");
  return formula ? formula[1].toUpperCase() === "TRUE" : null;
}

/** The workbook's sheets by name, in its order; rows[i] is spreadsheet row i + 1. */
export async function readWorkbook(bytes: Uint8Array): Promise<WorkbookReading> {
  const ExcelJS = await loadExcel();
  const workbook = new ExcelJS.Workbook();
  try {
    await workbook.xlsx.load(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer);
  } catch {
    throw new Error(NOT_A_WORKBOOK);
  }
  if (workbook.worksheets.length === 0) throw new Error(NOT_A_WORKBOOK);
  const book: Record<string, Cell[][]> = {};
  workbook.eachSheet((sheet) => {
    const rows: Cell[][] = [];
    sheet.eachRow((row, number) => {
      const cells: Cell[] = [];
      row.eachCell({ includeEmpty: true }, (c, col) => (cells[col - 1] = cellValue(c, ExcelJS.ValueType.Formula)));
      rows[number - 1] = Array.from(cells, (c) => c ?? null);
    });
    book[sheet.name] = rows;
  });
  return sheetsToDocument(book);
}
