// Money, quantity and date texts in the shop's Indonesian style. Grouping is written out here
// so every web view gives the same text.

const NBSP = "\u00a0";

const group = (digits: string) => digits.replace(/\B(?=(\d{3})+(?!\d))/g, ".");

/** Half away from zero, to whole units. */
const roundWhole = (n: number) => Math.sign(n) * Math.round(Math.abs(n));

/** Hundredths, half up. */
export const round2 = (n: number) => Math.round(n * 100) / 100;

/** "Rp 25.000": whole rupiah, "." between thousands, "-" before "Rp" when negative. */
export function formatMoney(value: number | null | undefined): string {
  const n = Number.isFinite(value) ? roundWhole(value as number) : 0;
  return (n < 0 ? "-" : "") + "Rp" + NBSP + group(String(Math.abs(n)));
}

/** Whole numbers as plain digits (1500); others with at most 2 decimals: 1.234,5. */
export function formatQty(value: number | null | undefined): string {
  const n = Number.isFinite(value) ? (value as number) : 0;
  if (Number.isInteger(n)) return String(n);
  const [whole, fraction = ""] = Math.abs(n).toFixed(2).split(".");
  const decimals = fraction.replace(/0+$/, "");
  const text = group(whole) + (decimals ? "," + decimals : "");
  return (n < 0 && text !== "0" ? "-" : "") + text;
}

/** A plain number with "," for its decimal point and no grouping (161,5): what Indonesian spreadsheets read as a number. */
export const decimalComma = (value: number | string) => String(value).replace(".", ",");

const pad2 = (n: number) => String(n).padStart(2, "0");
const dmy = (d: Date) => `${pad2(d.getDate())}/${pad2(d.getMonth() + 1)}/${d.getFullYear()}`;
const hm = (d: Date) => `${pad2(d.getHours())}:${pad2(d.getMinutes())}`;

// The server writes timestamps with datetime('now'): UTC without a zone.
const SERVER_STAMP = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2})(?::(\d{2})(\.\d+)?)?$/;
const DATE_PREFIX = /^(\d{4})-(\d{2})-(\d{2})/;

function readInstant(text: string): Date | null {
  const stamp = SERVER_STAMP.exec(text);
  const d = stamp
    ? new Date(`${stamp[1]}-${stamp[2]}-${stamp[3]}T${stamp[4]}:${stamp[5]}:${stamp[6] ?? "00"}${stamp[7] ?? ""}Z`)
    : new Date(text);
  return Number.isNaN(d.getTime()) ? null : d;
}

type DateValue = string | Date | null | undefined;

/** dd/mm/yyyy. A server timestamp shows its local date; other YYYY-MM-DD texts their own digits. */
export function formatDate(value: DateValue): string {
  if (value === null || value === undefined || value === "") return "";
  if (value instanceof Date) return Number.isNaN(value.getTime()) ? "" : dmy(value);
  if (!SERVER_STAMP.test(value)) {
    const prefix = DATE_PREFIX.exec(value);
    if (prefix) return `${prefix[3]}/${prefix[2]}/${prefix[1]}`;
  }
  const d = readInstant(value);
  return d ? dmy(d) : value;
}

// A day stored without a time (a payment dated another day): it has no hour to show.
const PLAIN_DAY = /^(\d{4})-(\d{2})-(\d{2})$/;

/** dd/mm/yyyy HH:MM in local time; a stored day alone as dd/mm/yyyy; "-" for nothing. */
export function formatDateTime(value: DateValue): string {
  if (value === null || value === undefined || value === "") return "-";
  const day = typeof value === "string" ? PLAIN_DAY.exec(value) : null;
  if (day) return `${day[3]}/${day[2]}/${day[1]}`;
  const d = value instanceof Date ? value : readInstant(value);
  if (!d || Number.isNaN(d.getTime())) return value instanceof Date ? "-" : value;
  return `${dmy(d)} ${hm(d)}`;
}

const ymd = (d: Date) => `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;

/** YYYY-MM-DD of the local day. */
export const todayText = (day: Date = new Date()) => ymd(day);

/** YYYY-MM-DD of the local day of a stored moment; a stored day as it is; null for neither. */
export function localDayText(value: string | null | undefined): string | null {
  if (!value) return null;
  if (PLAIN_DAY.test(value)) return value;
  const d = SERVER_STAMP.test(value) ? readInstant(value) : null;
  return d ? ymd(d) : null;
}

/** YYYY-MM-01 of the local day's month. */
export const firstOfMonthText = (day: Date = new Date()) => `${day.getFullYear()}-${pad2(day.getMonth() + 1)}-01`;

/** dd/mm/yyyy (one- or two-digit day and month) to YYYY-MM-DD; null for no such day. */
export function parseDate(text: string): string | null {
  const m = /^(\d{1,2})\/(\d{1,2})\/(\d{4})$/.exec(text.trim());
  if (!m) return null;
  const [day, month, year] = [Number(m[1]), Number(m[2]), Number(m[3])];
  if (month < 1 || month > 12 || day < 1 || day > 31 || year < 100) return null;
  const daysInMonth = new Date(Date.UTC(year, month, 0)).getUTCDate();
  if (day > daysInMonth) return null;
  return `${m[3]}-${pad2(month)}-${pad2(day)}`;
}

/** Digits only, at most 8, with "/" after the day and the month as they are typed. */
export function maskDate(text: string): string {
  const digits = text.replace(/\D/g, "").slice(0, 8);
  if (digits.length <= 2) return digits;
  if (digits.length <= 4) return `${digits.slice(0, 2)}/${digits.slice(2)}`;
  return `${digits.slice(0, 2)}/${digits.slice(2, 4)}/${digits.slice(4)}`;
}
