// Which products and units a scanned or typed code names, from the barcode lookup's list (every
// product whose own code it is or one of whose units carries it as its barcode). One code names
// one product, but an older file or a restored archive may hold it twice: then every holder is
// listed and the cashier picks; the till never takes the first one. No React, no requests here.
import { defaultUnitOf } from "../../stores/cart";
import { linePrice, type Unit } from "../../lib/pricing";
import type { TillProduct } from "./types";

export const cleanCode = (text: string | null | undefined) => (text ?? "").trim().replace(/\r/g, "");

/** A product and the unit the code names in it (none: the product's own code, its default unit). */
export interface Holder {
  product: TillProduct;
  unit?: Unit;
}

export function holdersOf(list: TillProduct[], code: string): Holder[] {
  const out: Holder[] = [];
  const seen = new Set<string>();
  for (const product of list) {
    if (seen.has(product.id)) continue;
    seen.add(product.id);
    const units = (product.units ?? []).filter((u) => cleanCode(u.barcode) === code);
    if (units.length) for (const unit of units) out.push({ product, unit });
    else out.push({ product });
  }
  return out;
}

/** The names a code's holders go by in the till's texts: "Gula Gulaku / Gula Curah". */
export const holdersName = (holders: Holder[]) => [...new Set(holders.map((h) => h.product.name))].join(" / ");

/** A choice the cashier makes among products or units, with its price for one. */
export interface ChoiceRow {
  holder: Holder;
  label: string;
  price: number;
}

/** The rows of a choice: by unit alone when all are one product's, else by product and unit. */
export function choiceRows(holders: Holder[]): ChoiceRow[] {
  const oneProduct = new Set(holders.map((h) => h.product.id)).size === 1;
  return holders.map((holder) => {
    const unit = holder.unit ?? defaultUnitOf(holder.product);
    return { holder, label: oneProduct ? unit.unit_name : `${holder.product.name} — ${unit.unit_name}`, price: linePrice(holder.product, unit, 1).unitPrice };
  });
}
