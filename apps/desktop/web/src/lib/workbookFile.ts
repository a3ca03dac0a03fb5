// The workbook file: the document written as XLSX bytes, and XLSX bytes read back as the
// spreadsheet shows them (stored formula results, dates by their cell's format, a merged range's
// value in every cell of the range). The XLSX reader and writer are loaded only when a workbook
// is made or read.
import { isDateFormat, shownDate } from "./date-format";
import { isUnstored, type Cell } from "./workbookCells";
import { documentToSheets, SHEETS, sheetsToDocument, type BackupDocument, type WorkbookReading } from "./workbookSheets";

const loadExcel = async () => (await import("exceljs")).default;

export async function writeWorkbook(doc: BackupDocument): Promise<Uint8Array<ArrayBuffer>> {
  const ExcelJS = await loadExcel();
  const workbook = new ExcelJS.Workbook();
  const sheets = documentToSheets(doc);
  for (const [name] of SHEETS) workbook.addWorksheet(name).addRows(sheets[name]);
  return new Uint8Array(await workbook.xlsx.writeBuffer() as ArrayBuffer);
}

export const NOT_A_WORKBOOK = "File bukan workbook Excel (.xlsx) yang valid";
const SAVE_AS_XLSX = "simpan sebagai .xlsx di aplikasi spreadsheet, lalu unggah lagi.";

const startsWith = (bytes: Uint8Array, prefix: number[], at = 0) => prefix.every((b, i) => bytes[at + i] === b);
const ascii = (text: string) => Array.from(text, (c) => c.charCodeAt(0));

/**
 * Why bytes the XLSX reader cannot take are no workbook it reads, and what to do: an .xls (the
 * older Excel file), an .ods (OpenDocument, stored first in its ZIP as its mimetype), a text such
 * as a .csv, or anything else.
 */
export function notAWorkbookText(bytes: Uint8Array): string {
  if (startsWith(bytes, [0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1])) {
    // The older Excel file, or a workbook locked with a password (kept in the same container).
    return `File ini workbook .xls (Excel 97-2003) atau workbook berpassword, bukan .xlsx: ${SAVE_AS_XLSX}`;
  }
  if (startsWith(bytes, ascii("PK")) && startsWith(bytes, ascii("mimetypeapplication/vnd.oasis.opendocument.spreadsheet"), 30)) {
    return `File ini workbook OpenDocument (.ods), bukan .xlsx: ${SAVE_AS_XLSX}`;
  }
  const head = bytes.subarray(0, 4096);
  if (head.length > 0 && !head.includes(0) && new TextDecoder("utf-8", { fatal: false }).decode(head).split("\uFFFD").length <= 2) {
    return `File ini berisi teks (misalnya .csv), bukan workbook .xlsx: ${SAVE_AS_XLSX}`;
  }
  return `${NOT_A_WORKBOOK}: ${SAVE_AS_XLSX}`;
}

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
 * without one by the formula itself, any other formula without one as unstored. Every cell of a
 * merged range holds the range's value, as the spreadsheet shows it on each of its rows.
 */
function cellValue(cell: ExcelCell, types: ValueTypes, date1904: boolean): Cell {
  if (cell.type === types.Merge) return cellValue(cell.master, types, date1904);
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
    throw new Error(notAWorkbookText(bytes));
  }
  if (workbook.worksheets.length === 0) throw new Error(notAWorkbookText(bytes));
  const date1904 = workbook.properties?.date1904 === true;
  const types = { Formula: ExcelJS.ValueType.Formula, Merge: ExcelJS.ValueType.Merge };
  const book: Record<string, Cell[][]> = {};
  const hidden: string[] = [];
  const unstored: { sheet: string; row: Cell[]; col: number; address: string }[] = [];
  const merges: Record<string, string[]> = {};
  workbook.eachSheet((sheet) => {
    merges[sheet.name] = (sheet.model as { merges?: string[] }).merges ?? [];
    const rows: Cell[][] = [];
    sheet.eachRow((row, number) => {
      const cells: Cell[] = [];
      row.eachCell({ includeEmpty: true }, (c, col) => (cells[col - 1] = cellValue(c, types, date1904)));
      rows[number - 1] = Array.from(cells, (c) => c ?? null);
      rows[number - 1].forEach((c, i) => {
        // A covered cell of a merged range holds its first cell's formula.
        if (isUnstored(c)) unstored.push({ sheet: sheet.name, row: rows[number - 1], col: i, address: row.getCell(i + 1).master.address });
      });
    });
    book[sheet.name] = rows;
    if (sheet.state === "hidden" || sheet.state === "veryHidden") hidden.push(sheet.name);
  });
  if (unstored.length) {
    const texts = await textFormulaCells(bytes, new Set(unstored.map((u) => u.sheet)));
    for (const u of unstored) if (texts.get(u.sheet)?.has(u.address)) u.row[u.col] = "";
  }
  return sheetsToDocument(book, hidden, merges);
}
