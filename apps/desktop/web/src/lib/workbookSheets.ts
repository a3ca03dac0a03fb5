// The sheets of the master-data workbook and the document they stand for: the document written
// as sheets of rows, and sheets of rows read back into the document, with every cell the import
// cannot take named by its sheet, row and column, and where each record came from.
import {
  dayText,
  isDate,
  isError,
  isObject,
  isUnstored,
  numberCell,
  optionalTextCell,
  productTypeCell,
  quotedCell,
  textCell,
  UNSTORED_TEXT,
  yesNoCell,
  type Cell,
} from "./workbookCells";
import { decimalComma } from "./format";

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

export type ListKey = "categories" | "unit_presets" | "expense_categories" | "products" | "customers" | "suppliers";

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
 * row i + 1), leaving out the hidden ones. `merges`: each sheet's merged ranges ("D2:D3"), whose
 * cells already hold the range's value; a range over several rows is noted.
 */
export function sheetsToDocument(book: Record<string, Cell[][]>, hidden: string[] = [], merges: Record<string, string[]> = {}): WorkbookReading {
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
    for (const range of merges[taken.name] ?? []) {
      const [, top, bottom] = /^[A-Z]+(\d+):[A-Z]+(\d+)$/i.exec(range) ?? [];
      if (top !== bottom) report.notes.push(`sel gabungan ${range}: isinya berlaku untuk baris ${top} sampai ${bottom}.`);
    }
    return rows;
  };
  const { text, optionalText, yesNo } = cells;
  const num = cells.number.bind(cells);
  /** The rows with a name; the others are noted as passed over. */
  const named = (sheet: SheetName, rows: SheetRow[]) => {
    const kept: SheetRow[] = [];
    const unnamed: number[] = [];
    for (const row of rows) {
      if (text(row, "nama") !== "") kept.push(row);
      else unnamed.push(row.number);
    }
    passedOver(reports.get(sheet)!, unnamed, "nama kosong");
    return kept;
  };

  let version = 1;
  for (const row of read("Info")) {
    if (text(row, "Kunci").toLowerCase() === "versi") version = num(row, "Nilai", whole("1")) ?? 1;
  }

  const productRows = named("Produk", read("Produk"));
  const unitRows = read("Satuan");
  const tierRows = read("HargaGrosir");
  // Each sheet's rows gathered by product id once: a product's are then one lookup away.
  const byProduct = (rows: SheetRow[]) => {
    const groups = new Map<string, SheetRow[]>();
    for (const row of rows) {
      const id = text(row, "id_produk");
      const group = groups.get(id);
      if (group) group.push(row);
      else groups.set(id, [row]);
    }
    return (id: string | undefined) => (id === undefined ? [] : (groups.get(id) ?? []));
  };
  const unitsFor = byProduct(unitRows);
  const tiersFor = byProduct(tierRows);
  const places: DocumentPlaces = { labels, lists: { categories: [], unit_presets: [], expense_categories: [], products: [], customers: [], suppliers: [] }, units: [], tiers: [] };
  /** Satuan and HargaGrosir rows by what became of them. */
  const fate = new Map<SheetRow, "used" | "service" | "unnamed">();
  /** Goods whose Satuan rows mark no base unit: the server keeps the stored one. */
  const baseLeftOut: string[] = [];
  const products = productRows.map((row) => {
    const id = optionalText(row, "id");
    const productType = productTypeCell(text(row, "tipe"));
    const unitsOf = unitsFor(id);
    const tiersOf = tiersFor(id);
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
    // Rows that are all passed over leave the product's units as they are, as no rows do.
    const namedUnits = units.filter((u) => u.unit_name !== "");
    const sent = productType === "jasa" || namedUnits.length > 0;
    if (productType === "barang" && namedUnits.length > 0 && !namedUnits.some((u) => u.is_base)) {
      baseLeftOut.push(`${quotedCell(text(row, "nama"))} (Sheet '${labels.Produk ?? "Produk"}' baris ${row.number})`);
    }
    places.lists.products.push(row.number);
    places.units.push(sent ? unitsOf.map((r) => r.number) : []);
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
      units: sent && units.length ? units : undefined,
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
  if (baseLeftOut.length) {
    const shown = baseLeftOut.slice(0, 8).join(", ");
    const more = baseLeftOut.length > 8 ? ` dan ${baseLeftOut.length - 8} produk lain` : "";
    reports
      .get("Satuan")!
      .notes.push(
        `tidak ada baris satuan dasar (Ya di kolom satuan_dasar) untuk produk ${shown}${more}: satuan dasarnya tetap seperti tersimpan (produk baru: dari kolom satuan_dasar sheet 'Produk').`,
      );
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

