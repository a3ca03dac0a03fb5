// Cells of the master-data workbook as the reader takes them (a number, a text, true/false, a
// date, an error, a formula without its result, or nothing) and the readers that make document
// values of them. Pure: no XLSX code here.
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

export const isObject = (value: Cell): value is CellError | DateCell | UnstoredFormula => typeof value === "object" && value !== null;
export const isError = (value: Cell): value is CellError => isObject(value) && "error" in value;
export const isDate = (value: Cell): value is DateCell => isObject(value) && "date" in value;
export const isUnstored = (value: Cell): value is UnstoredFormula => isObject(value) && "formula" in value;

export const UNSTORED_TEXT = "berisi rumus tanpa nilai tersimpan; buka dan simpan ulang file di aplikasi spreadsheet, lalu unggah lagi.";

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

/** A refusal repeats at most this many characters of a cell. */
export const ECHO_LIMIT = 100;

/** A cell's text as a refusal quotes it: whole, or its first ECHO_LIMIT characters and its length. */
export function quotedCell(text: string): string {
  const chars = Array.from(text);
  return chars.length <= ECHO_LIMIT ? `"${text}"` : `"${chars.slice(0, ECHO_LIMIT).join("")}..." (${chars.length} karakter)`;
}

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
  return Number.isFinite(n) ? { value: n } : { problem: `${quotedCell(t)} bukan angka. ${TYPE_A_NUMBER}` };
}

export const dayText = (d: Date) => `${String(d.getUTCDate()).padStart(2, "0")}/${String(d.getUTCMonth() + 1).padStart(2, "0")}/${d.getUTCFullYear()}`;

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
