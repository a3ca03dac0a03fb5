// Reasons and number texts of stock corrections and usage.

export const REASONS = [
  { code: "opname", select: "Opname / stocktake", label: "Opname" },
  { code: "rusak", select: "Rusak", label: "Rusak" },
  { code: "hilang", select: "Hilang", label: "Hilang" },
  { code: "kadaluarsa", select: "Kadaluarsa", label: "Kadaluarsa" },
  { code: "salah_input", select: "Salah input", label: "Salah input" },
  { code: "lainnya", select: "Lainnya", label: "Lainnya" },
] as const;

export type ReasonCode = (typeof REASONS)[number]["code"];

export const reasonLabel = (code: string) => REASONS.find((r) => r.code === code)?.label ?? code;

/** The number a field's text holds; null for blank or not a number. */
export function parseNumber(text: string): number | null {
  if (text.trim() === "") return null;
  const n = Number(text.trim());
  return Number.isFinite(n) ? n : null;
}

const whole = (n: number) => Math.round(n) || 0;

/** The nearest whole number; "0" for what is not a number. */
export const wholeText = (n: number | null | undefined) => (typeof n === "number" && Number.isFinite(n) ? String(whole(n)) : "0");

/** As wholeText with "+" before what is above 0: -2.4 gives "-2", 3.6 gives "+4". */
export function signedWholeText(n: number | null | undefined): string {
  const text = wholeText(n);
  return Number(text) > 0 ? "+" + text : text;
}
