// The master-data workbook: nine named sheets, one header row each, built from the backup
// document of GET /backup/export and read back into the document POST /backup/import takes.
// The cell readers and the sheet <-> document conversions are pure; the XLSX reader and
// writer are loaded only when a workbook is made or read.
import { isDateFormat, shownDate } from "./date-format";
import { decimalComma } from "./format";

/**
 * A cell as the reader sees it: a number, a text, true/false, a date, a spreadsheet error, a
 * formula whose result the file does not hold, or nothing.
 */
export type Cell = string | number | boolean | DateCell | CellError | UnstoredFormula | null | undefined;

/** A cell showing one of the spreadsheet's errors (#DIV/0!, #REF!, ...). */
export interface CellError {
  error: string;
}

/** A date or time, with the text the cell shows when its format tells it. */
export interface DateCell {
  date: Date;
  shown?: string;
}

/** A formula saved without its result (some generators never compute one). */
export interface UnstoredFormula {
  formula: string;
}

const isObject = (value: Cell): value is CellError | DateCell | UnstoredFormula => typeof value === "object" && value !== null;
const isError = (value: Cell): value is CellError => isObject(value) && "error" in value;
const isDate = (value: Cell): value is DateCell => isObject(value) && "date" in value;
const isUnstored = (value: Cell): value is UnstoredFormula => isObject(value) && "formula" in value;

const UNSTORED_TEXT = "berisi rumus tanpa nilai tersimpan; buka dan simpan ulang file di aplikasi spreadsheet, lalu unggah lagi.";

// Cell readers

/** Empty or missing: ""; else the value as text, trimmed; a date as the text it shows. */
export function textCell(value: Cell): string {
  if (value === null || value === undefined) return "";
  if (isDate(value)) return value.shown?.trim() ?? "";
  if (isObject(value)) return "";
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

/**
 * A number cell: a numeric cell as it is, a text by `numberText`; a date, an error, a true/false
 * or a formula without its result is no number.
 */
export function numberCell(value: Cell): NumberReading {
  if (value === null || value === undefined) return {};
  if (typeof value === "number") return Number.isFinite(value) ? { value } : {};
  if (typeof value === "string") return numberText(value);
  if (isDate(value)) {
    return { problem: `berisi tanggal ${dayText(value.date)}, bukan angka. Ubah format sel menjadi angka, lalu ketik angkanya (misalnya 27500).` };
  }
  if (typeof value === "boolean") return { problem: `berisi ${value ? "TRUE" : "FALSE"}, bukan angka. ${TYPE_A_NUMBER}` };
  if (isUnstored(value)) return { problem: UNSTORED_TEXT };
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

/** The columns a sheet's header row must hold: without them its rows mean nothing. */
const REQUIRED: Record<SheetName, string[]> = {
  Info: ["Kunci", "Nilai"],
  Kategori: ["nama"],
  Produk: ["nama"],
  Satuan: ["id_produk", "nama_satuan"],
  HargaGrosir: ["id_produk", "harga_per_satuan_dasar"],
  Pelanggan: ["nama"],
  Supplier: ["nama"],
  SatuanPreset: ["nama"],
  KategoriPengeluaran: ["nama"],
};

/** The header row is looked for among this many rows at the top (titles may stand above it). */
export const HEADER_ROWS = 10;

/** A data row of a sheet: its number as the spreadsheet shows it, its cells by lower-case header. */
export interface SheetRow {
  sheet: SheetName;
  /** The sheet's name in the file. */
  label: string;
  number: number;
  cells: Map<string, Cell>;
}

const headerKey = (value: Cell) => textCell(value).toLowerCase();
const isEmptyRow = (row: Cell[] | undefined) => !row || row.every((c) => textCell(c) === "" && !isObject(c));

export interface SheetReading {
  rows: SheetRow[];
  /** The expected columns the header row lacks. */
  missing: string[];
  /** Row numbers above the header that hold something. */
  passed: number[];
  /** False when the sheet holds rows but none of its first ten holds the required columns. */
  headerFound: boolean;
}

/**
 * The data rows of a sheet whose rows[i] is spreadsheet row i + 1 (holes are empty rows): the
 * header row is the first of the first ten that holds the required columns, matched ignoring
 * case and blanks around them; empty rows are passed over.
 */
export function sheetRows(sheet: SheetName, rows: Cell[][], label: string = sheet): SheetReading {
  const required = REQUIRED[sheet].map((h) => h.toLowerCase());
  let headerAt = -1;
  for (let i = 0; i < Math.min(rows.length, HEADER_ROWS) && headerAt < 0; i++) {
    const keys = (rows[i] ?? []).map(headerKey);
    if (required.every((k) => keys.includes(k))) headerAt = i;
  }
  const filled = Array.from(rows.keys()).filter((i) => !isEmptyRow(rows[i]));
  if (headerAt < 0) return { rows: [], missing: [], passed: [], headerFound: filled.length === 0 };
  const columns = rows[headerAt].map(headerKey);
  const out: SheetRow[] = [];
  for (const i of filled) {
    if (i <= headerAt) continue;
    const cells = new Map<string, Cell>();
    columns.forEach((key, c) => {
      if (key !== "" && !cells.has(key)) cells.set(key, rows[i][c] ?? null);
    });
    out.push({ sheet, label, number: i + 1, cells });
  }
  const expected = SHEETS.find(([name]) => name === sheet)![1].map((h) => h.toLowerCase());
  return {
    rows: out,
    missing: out.length ? expected.filter((h) => !columns.includes(h)) : [],
    passed: filled.filter((i) => i < headerAt).map((i) => i + 1),
    headerFound: true,
  };
}

const sheetOrder = (sheet: SheetName) => SHEETS.findIndex(([name]) => name === sheet);

/** Reads the cells of sheet rows; every cell it cannot take is noted with its sheet, row and column. */
class CellReader {
  /** By sheet, row and column: a cell read twice is named once. */
  private readonly found = new Map<string, { sheet: SheetName; number: number; text: string }>();

  private refuse(row: SheetRow, column: string, text: string) {
    const at = `Sheet '${row.label}' baris ${row.number}, kolom ${column}`;
    if (!this.found.has(at)) this.found.set(at, { sheet: row.sheet, number: row.number, text: `${at}: ${text}` });
  }

  /** A fault of a whole sheet, named before its rows. */
  refuseSheet(sheet: SheetName, label: string, text: string) {
    this.found.set(`Sheet '${label}'`, { sheet, number: 0, text: `Sheet '${label}': ${text}` });
  }

  /** In the order of the sheets, then of their rows. */
  problems(): string[] {
    return [...this.found.values()].sort((a, b) => sheetOrder(a.sheet) - sheetOrder(b.sheet) || a.number - b.number).map((p) => p.text);
  }

  /** A cell read as text: errors, formulas without a result and dates that show no sure text are refused. */
  private cell(row: SheetRow, column: string): Cell {
    const value = row.cells.get(column.toLowerCase());
    if (isError(value)) this.refuse(row, column, `berisi galat ${value.error}. Perbaiki rumusnya atau ketik nilainya.`);
    else if (isUnstored(value)) this.refuse(row, column, UNSTORED_TEXT);
    else if (isDate(value) && value.shown === undefined) {
      this.refuse(
        row,
        column,
        `berisi tanggal ${dayText(value.date)} yang tampilannya bergantung pada pengaturan komputer. Ubah format sel menjadi Teks, lalu ketik isinya.`,
      );
    } else return value;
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

/** What the reader did with one sheet of the file, or with an expected sheet the file lacks. */
export interface SheetReport {
  /** The sheet's name in the file (an expected sheet's own name when the file lacks it). */
  name: string;
  /** The sheet it was read as; none when it was not read. */
  as?: SheetName;
  /** For a sheet passed over: its whole line. */
  line?: string;
  /** An expected sheet the file lacks: read as empty. */
  missing?: boolean;
  /** Further lines: rows and columns passed over. */
  notes: string[];
  /** Data rows the reader passed over (not sent). */
  skipped: number;
  /** Satuan and HargaGrosir: the rows sent with their product. */
  used: number;
}

/** Where each record of the document came from: the row numbers of its sheet, by list. */
export interface DocumentPlaces {
  labels: Partial<Record<SheetName, string>>;
  lists: Record<ListKey, number[]>;
  units: number[][];
  tiers: number[][];
}

export interface WorkbookReading {
  document: BackupDocument;
  /** Cells and sheets the import cannot take: any refuses the whole workbook before anything is sent. */
  problems: string[];
  /** Every sheet of the file and every expected one, for the result text. */
  sheets: SheetReport[];
  places: DocumentPlaces;
}

/** A sheet name without case, blanks and punctuation: "Harga Grosir" is "hargagrosir". */
const squash = (name: string) => name.normalize("NFKC").toLowerCase().replace(/[^\p{L}\p{N}]/gu, "");

function editDistance(a: string, b: string): number {
  let previous = Array.from({ length: b.length + 1 }, (_, j) => j);
  for (let i = 1; i <= a.length; i++) {
    const current = [i];
    for (let j = 1; j <= b.length; j++) current[j] = Math.min(previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (a[i - 1] === b[j - 1] ? 0 : 1));
    previous = current;
  }
  return previous[b.length];
}

/** The expected sheets a name is close to ("Produk baru", "Suplier", "Grosir"); the longest of names inside one another. */
function closeSheets(name: string): SheetName[] {
  const n = squash(name);
  if (n.length < 3) return [];
  const close = SHEETS.map(([sheet]) => sheet).filter((sheet) => {
    const e = squash(sheet);
    return n.includes(e) || (n.length >= 4 && e.includes(n)) || editDistance(n, e) <= 2;
  });
  return close.filter((s) => !close.some((t) => t !== s && squash(t).includes(squash(s)) && n.includes(squash(t))));
}

const quoted = (names: string[]) => names.map((n) => `'${n}'`).join(" atau ");

/**
 * Finds the nine sheets among the visible ones: by name ignoring case, blanks and punctuation,
 * else a missing sheet is taken from the one unknown sheet whose name is close to it alone.
 * Hidden sheets are not read. Every sheet passed over gets its line.
 */
function matchSheets(book: Record<string, Cell[][]>, hidden: Set<string>) {
  const found: Partial<Record<SheetName, { name: string; rows: Cell[][] }>> = {};
  const passed: SheetReport[] = [];
  const unknown: string[] = [];
  const skip = (name: string, line: string) => passed.push({ name, line, notes: [], skipped: 0, used: 0 });
  for (const [name, rows] of Object.entries(book)) {
    if (hidden.has(name)) {
      skip(name, `Sheet tersembunyi '${name}' dilewati.`);
      continue;
    }
    const sheet = SHEETS.find(([known]) => squash(known) === squash(name))?.[0];
    if (!sheet) unknown.push(name);
    else if (found[sheet]) skip(name, `Sheet '${name}' sama dengan sheet '${found[sheet].name}', dilewati.`);
    else found[sheet] = { name, rows };
  }
  const close = new Map(unknown.map((name) => [name, closeSheets(name)]));
  const wanting = (sheet: SheetName) => unknown.filter((name) => close.get(name)!.includes(sheet));
  for (const name of unknown) {
    const near = close.get(name)!;
    const [sheet] = near;
    if (near.length === 1 && !found[sheet] && wanting(sheet).length === 1) {
      found[sheet] = { name, rows: book[name] };
      continue;
    }
    let line = `Sheet '${name}' tidak dikenal, dilewati.`;
    if (near.length > 1) line += ` Namanya mirip sheet ${quoted(near)}: ganti namanya menjadi nama sheet yang dimaksud.`;
    else if (near.length === 1 && found[sheet]) line += ` Namanya mirip sheet '${sheet}': jika barisnya untuk '${sheet}', pindahkan ke sheet itu.`;
    else if (near.length === 1) line += ` Jika isinya untuk sheet '${sheet}', ganti namanya menjadi '${sheet}'.`;
    skip(name, line);
  }
  return { found, passed };
}

/** "baris 2, 3, 5", the first eight and how many more. */
function rowList(numbers: number[]): string {
  const shown = numbers.slice(0, 8).join(", ");
  return numbers.length > 8 ? `baris ${shown} dan ${numbers.length - 8} baris lain` : `baris ${shown}`;
}

/** The rows passed over for one reason, as one note. */
function passedOver(report: SheetReport, numbers: number[], reason: string) {
  if (numbers.length === 0) return;
  report.notes.push(`${rowList(numbers)} dilewati: ${reason}.`);
  report.skipped += numbers.length;
}

/**
 * The document of a workbook's sheets (by their names in workbook order; rows[i] is spreadsheet
 * row i + 1), leaving out the hidden ones.
 */
export function sheetsToDocument(book: Record<string, Cell[][]>, hidden: string[] = []): WorkbookReading {
  const { found, passed } = matchSheets(book, new Set(hidden));
  const cells = new CellReader();
  const reports = new Map<SheetName, SheetReport>();
  const labels: Partial<Record<SheetName, string>> = {};
  const read = (sheet: SheetName) => {
    const taken = found[sheet];
    const report: SheetReport = taken
      ? { name: taken.name, as: sheet, notes: [], skipped: 0, used: 0 }
      : { name: sheet, missing: true, notes: [], skipped: 0, used: 0 };
    reports.set(sheet, report);
    if (!taken) return [];
    labels[sheet] = taken.name;
    const { rows, missing, passed: above, headerFound } = sheetRows(sheet, taken.rows, taken.name);
    if (!headerFound) {
      cells.refuseSheet(
        sheet,
        taken.name,
        `baris judul kolom tidak ditemukan di ${HEADER_ROWS} baris pertama. Baris judul harus memuat kolom ${REQUIRED[sheet].join(", ")}.`,
      );
    }
    if (above.length) report.notes.push(`${rowList(above)} dilewati: bukan data.`);
    if (missing.length) report.notes.push(`Kolom tidak ditemukan: ${missing.join(", ")} (dianggap kosong).`);
    return rows;
  };
  const { text, optionalText, yesNo } = cells;
  const num = cells.number.bind(cells);
  /** The rows with a name; the others are noted as passed over. */
  const named = (sheet: SheetName, rows: SheetRow[]) => {
    const kept = rows.filter((row) => text(row, "nama") !== "");
    passedOver(
      reports.get(sheet)!,
      rows.filter((row) => !kept.includes(row)).map((row) => row.number),
      "nama kosong",
    );
    return kept;
  };

  let version = 1;
  for (const row of read("Info")) {
    if (text(row, "Kunci").toLowerCase() === "versi") version = num(row, "Nilai", whole("1")) ?? 1;
  }

  const productRows = named("Produk", read("Produk"));
  const unitRows = read("Satuan");
  const tierRows = read("HargaGrosir");
  const attached = (rows: SheetRow[], id: string | undefined) => (id === undefined ? [] : rows.filter((r) => text(r, "id_produk") === id));
  const places: DocumentPlaces = { labels, lists: { categories: [], unit_presets: [], expense_categories: [], products: [], customers: [], suppliers: [] }, units: [], tiers: [] };
  /** Satuan and HargaGrosir rows by what became of them. */
  const fate = new Map<SheetRow, "used" | "service" | "unnamed">();
  const products = productRows.map((row) => {
    const id = optionalText(row, "id");
    const productType = productTypeCell(text(row, "tipe"));
    const unitsOf = attached(unitRows, id);
    const tiersOf = attached(tierRows, id);
    for (const r of [...unitsOf, ...tiersOf]) fate.set(r, productType === "jasa" ? "service" : "used");
    const units = unitsOf.map((u) => {
      const unitName = text(u, "nama_satuan");
      if (unitName === "" && productType === "barang") fate.set(u, "unnamed");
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
    const tiers = tiersOf.map((t) =>
      present<TierRecord>({
        min_qty: num(t, "qty_min", TIER_QTY) ?? 1,
        max_qty: num(t, "qty_max", TIER_QTY),
        price_per_base_unit: num(t, "harga_per_satuan_dasar", SELL_PRICE) ?? 0,
        label: optionalText(t, "label"),
        sort_order: num(t, "urutan", whole("1")),
      }),
    );
    places.lists.products.push(row.number);
    places.units.push(unitsOf.map((r) => r.number));
    places.tiers.push(tiersOf.map((r) => r.number));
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
  for (const [sheet, rows] of [["Satuan", unitRows], ["HargaGrosir", tierRows]] as const) {
    const report = reports.get(sheet)!;
    const numbers = (keep: (row: SheetRow) => boolean) => rows.filter(keep).map((row) => row.number);
    passedOver(report, numbers((r) => !fate.has(r) && text(r, "id_produk") === ""), "id_produk kosong");
    passedOver(report, numbers((r) => !fate.has(r) && text(r, "id_produk") !== ""), "id_produk tidak cocok dengan id produk di sheet Produk");
    passedOver(report, numbers((r) => fate.get(r) === "service"), "produknya jasa; satuan dan harga grosir jasa tidak diubah");
    passedOver(report, numbers((r) => fate.get(r) === "unnamed"), "nama_satuan kosong");
    report.used = rows.filter((r) => fate.get(r) === "used").length;
  }

  /** The named rows of a list sheet, each made a record, with where it came from. */
  const list = <T>(key: ListKey, sheet: SheetName, record: (row: SheetRow) => T): T[] =>
    named(sheet, read(sheet)).map((row) => {
      places.lists[key].push(row.number);
      return record(row);
    });
  const document: BackupDocument = {
    version,
    categories: list("categories", "Kategori", (row) =>
      present({
        id: optionalText(row, "id"),
        name: text(row, "nama"),
        for_type: optionalText(row, "untuk_tipe") ?? "both",
        is_active: yesNo(row, "aktif", true),
      }),
    ),
    unit_presets: list("unit_presets", "SatuanPreset", (row) => present({ id: optionalText(row, "id"), name: text(row, "nama") })),
    expense_categories: list("expense_categories", "KategoriPengeluaran", (row) =>
      present({ id: optionalText(row, "id"), name: text(row, "nama"), is_active: yesNo(row, "aktif", true) }),
    ),
    products,
    customers: list("customers", "Pelanggan", (row) =>
      present({
        id: optionalText(row, "id"),
        name: text(row, "nama"),
        phone: optionalText(row, "telepon"),
        address: optionalText(row, "alamat"),
        credit_limit: num(row, "limit_kredit") ?? 0,
      }),
    ),
    suppliers: list("suppliers", "Supplier", (row) =>
      present({
        id: optionalText(row, "id"),
        name: text(row, "nama"),
        phone: optionalText(row, "telepon"),
        address: optionalText(row, "alamat"),
        payment_terms_days: num(row, "termin_hari", whole("30")) ?? 30,
      }),
    ),
  };
  const sheets = [...SHEETS.map(([sheet]) => reports.get(sheet)!), ...passed];
  return { document, problems: cells.problems(), sheets, places };
}

/** The refusal of a workbook with problems: the first five, how many more, and that nothing was imported. */
export function problemsText(problems: string[]): string {
  const shown = problems.slice(0, 5);
  const more = problems.length - shown.length;
  return [...shown, ...(more > 0 ? [`... dan ${more} masalah lain.`] : []), NOTHING_IMPORTED].join("\n");
}

const NOTHING_IMPORTED = "Tidak ada data yang diimpor. Perbaiki file lalu unggah lagi.";

// The import's answer

export type ListKey = "categories" | "unit_presets" | "expense_categories" | "products" | "customers" | "suppliers";
type ListCounts = Partial<Record<ListKey, number>>;

export interface ImportReply {
  message?: string;
  imported?: ListCounts;
  added?: ListCounts;
  changed?: ListCounts;
  skipped?: ListCounts;
}

const LIST_OF: Partial<Record<SheetName, ListKey>> = {
  Kategori: "categories",
  SatuanPreset: "unit_presets",
  KategoriPengeluaran: "expense_categories",
  Produk: "products",
  Pelanggan: "customers",
  Supplier: "suppliers",
};

/**
 * The import's success text: the reply's message and counts, then one group per sheet: what it
 * added, changed and skipped, and what the reader passed over, one line each.
 */
export function importResultText(reply: ImportReply, sheets: SheetReport[]): string {
  const n = reply.imported ?? {};
  const lines = [`${reply.message ?? ""}. Kategori ${n.categories ?? 0}, satuan ${n.unit_presets ?? 0}, produk ${n.products ?? 0}, pelanggan ${n.customers ?? 0}, supplier ${n.suppliers ?? 0}.`];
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
      lines.push(`${title}: ${reply.added?.[key] ?? 0} ditambah, ${reply.changed?.[key] ?? 0} diubah, ${report.skipped + serverSkipped} dilewati.`);
    } else if (sheet === "Info") {
      if (report.notes.length === 0 && title === `Sheet '${report.name}'`) continue;
      lines.push(`${title}:`);
    } else lines.push(`${title}: ${report.used} dipakai, ${report.skipped} dilewati.`);
    const notes = [...report.notes];
    if (sheet === "SatuanPreset" && serverSkipped > 0) notes.push(`${serverSkipped} dilewati: namanya sudah dipakai satuan lain.`);
    lines.push(...notes.map((note) => `- ${note}`));
  }
  if (missing.length) lines.push(`Sheet tidak ditemukan, dianggap kosong: ${missing.join(", ")}.`);
  return lines.join("\n");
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

const DOCUMENT_PATH = /\b(categories|unit_presets|expense_categories|products|customers|suppliers)\[(\d+)\](?:\.(units|tiers)\[(\d+)\])?(?:\.([a-z_]+))?/;

/**
 * A server refusal with the place it names in the document (products[2].units[1].konversi) put
 * as the workbook's sheet, row and column, and that nothing was imported.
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

/** What a boolean formula without a stored result gives. */
const BOOLEAN_FORMULA = /^\s*=?\s*(TRUE|FALSE)\s*\(\s*\)\s*$/i;

// Day 0 of the spreadsheet's calendars, as the reader counts them.
const EPOCH_1900 = 25569;
const EPOCH_1904 = 24107;
const DAY_MS = 24 * 3600 * 1000;

/**
 * A stored value as one of the reader's kinds: rich text joined, a link's text, an error's code,
 * and a number or date as the cell's own format shows it (a date only when the format is one).
 */
function plainValue(value: unknown, format: string | undefined, date1904: boolean): Cell {
  if (value === null || value === undefined) return null;
  const epoch = date1904 ? EPOCH_1904 : EPOCH_1900;
  if (value instanceof Date) {
    // The XLSX reader takes any format with a date letter for a date; an escaped letter is text.
    if (!isDateFormat(format)) return epoch + value.getTime() / DAY_MS;
    return { date: value, shown: shownDate(value, format) };
  }
  if (typeof value === "number" && isDateFormat(format)) {
    const date = new Date(Math.round((value - epoch) * DAY_MS));
    return { date, shown: shownDate(date, format) };
  }
  if (typeof value === "string" || typeof value === "number" || typeof value === "boolean") return value;
  if (typeof value === "object") {
    const v = value as { richText?: { text: string }[]; text?: unknown; error?: unknown };
    if (Array.isArray(v.richText)) return v.richText.map((r) => r.text).join("");
    if (typeof v.error === "string") return { error: v.error };
    if ("text" in v) return plainValue(v.text, undefined, date1904);
  }
  return null;
}

interface ValueTypes {
  Formula: number;
  Merge: number;
}

/**
 * A cell's value; a formula by its stored result (false and 0 included), TRUE() or FALSE()
 * without one by the formula itself, any other formula without one as unstored. The covered
 * cells of a merged range are empty, as the spreadsheet shows them.
 */
function cellValue(cell: ExcelCell, types: ValueTypes, date1904: boolean): Cell {
  if (cell.type === types.Merge) return null;
  if (cell.type !== types.Formula) return plainValue(cell.value, cell.numFmt, date1904);
  const result: unknown = cell.result;
  if (result !== undefined && result !== null && result !== "") return plainValue(result, cell.numFmt, date1904);
  const formula = BOOLEAN_FORMULA.exec(cell.formula ?? "");
  if (formula) return formula[1].toUpperCase() === "TRUE";
  return { formula: cell.formula ?? "" };
}

const xmlOf = async (zip: import("jszip"), path: string) => {
  const text = await zip.file(path)?.async("string");
  return text === undefined ? null : new DOMParser().parseFromString(text, "application/xml");
};

/**
 * The addresses, by sheet, of the formula cells saved with a text result (t="str"): the XLSX
 * reader drops an empty one, which is the empty text and no missing result.
 */
async function textFormulaCells(bytes: Uint8Array, sheets: Set<string>): Promise<Map<string, Set<string>>> {
  const JSZip = (await import("jszip")).default;
  const zip = await JSZip.loadAsync(bytes);
  const found = new Map<string, Set<string>>();
  const book = await xmlOf(zip, "xl/workbook.xml");
  const links = await xmlOf(zip, "xl/_rels/workbook.xml.rels");
  if (!book || !links) return found;
  const targets = new Map(Array.from(links.getElementsByTagName("Relationship"), (r) => [r.getAttribute("Id"), r.getAttribute("Target") ?? ""]));
  for (const sheet of Array.from(book.getElementsByTagName("sheet"))) {
    const name = sheet.getAttribute("name") ?? "";
    const id = Array.from(sheet.attributes).find((a) => a.localName === "id" && a.prefix)?.value;
    const target = targets.get(id ?? null);
    if (!sheets.has(name) || !target) continue;
    const xml = await xmlOf(zip, target.startsWith("/") ? target.slice(1) : `xl/${target}`);
    const cells = new Set<string>();
    for (const c of Array.from(xml?.getElementsByTagName("c") ?? [])) {
      if (c.getAttribute("t") === "str" && c.getElementsByTagName("f").length) cells.add(c.getAttribute("r") ?? "");
    }
    found.set(name, cells);
  }
  return found;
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
  const date1904 = workbook.properties?.date1904 === true;
  const types = { Formula: ExcelJS.ValueType.Formula, Merge: ExcelJS.ValueType.Merge };
  const book: Record<string, Cell[][]> = {};
  const hidden: string[] = [];
  const unstored: { sheet: string; row: Cell[]; col: number; address: string }[] = [];
  workbook.eachSheet((sheet) => {
    const rows: Cell[][] = [];
    sheet.eachRow((row, number) => {
      const cells: Cell[] = [];
      row.eachCell({ includeEmpty: true }, (c, col) => (cells[col - 1] = cellValue(c, types, date1904)));
      rows[number - 1] = Array.from(cells, (c) => c ?? null);
      rows[number - 1].forEach((c, i) => {
        if (isUnstored(c)) unstored.push({ sheet: sheet.name, row: rows[number - 1], col: i, address: row.getCell(i + 1).address });
      });
    });
    book[sheet.name] = rows;
    if (sheet.state === "hidden" || sheet.state === "veryHidden") hidden.push(sheet.name);
  });
  if (unstored.length) {
    const texts = await textFormulaCells(bytes, new Set(unstored.map((u) => u.sheet)));
    for (const u of unstored) if (texts.get(u.sheet)?.has(u.address)) u.row[u.col] = "";
  }
  return sheetsToDocument(book, hidden);
}
