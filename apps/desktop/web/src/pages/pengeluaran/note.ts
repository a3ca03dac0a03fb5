// The "Keterangan" of an expense row.

export const USAGE_CATEGORY = "Pemakaian Barang";

export const METHOD_LABELS: Record<string, string> = {
  tunai: "Tunai",
  transfer: "Transfer",
  qris: "QRIS",
  internal: "Pemakaian barang",
};

export const methodLabel = (method: string) => METHOD_LABELS[method] ?? method;

/** Whole, or within 0.0001 of the whole below: the nearest whole number; else 4 decimals at most. */
function quantityText(n: number): string {
  if (n - Math.floor(n) < 0.0001) return String(Math.round(n));
  return String(Number(n.toFixed(4)));
}

// The server writes a usage note as "Pemakaian: {product} ({quantity, 4 decimals} {unit})".
const QUANTITY_GROUP = /\((\d+(?:\.\d+)?) ([^)]+)\)/;

/**
 * The note as shown: "-" for none; in a usage expense the first "(quantity unit)" group gets its
 * quantity without the server's trailing zeros ("(2.0000 kg)" shows "(2 kg)"); any other note
 * stays as stored.
 */
export function expenseNoteText(categoryName: string, note: string | null | undefined): string {
  if (!note) return "-";
  if (categoryName !== USAGE_CATEGORY) return note;
  return note.replace(QUANTITY_GROUP, (_all, qty: string, rest: string) => `(${quantityText(Number(qty))} ${rest})`);
}
