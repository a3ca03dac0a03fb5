// A sealed sale the server has not yet said it holds, kept in the page's local storage (the desktop
// window keeps it across runs) with its key, its cart and the cashier who made it: a reload, a
// restart of the window or of the server PC never loses it, and sending it again with its key
// makes it one sale at most. Each sale has an entry of its own, so two windows of one PC never
// overwrite each other's. A storage too full for it first gives up the copies the till keeps
// only to spare the server a question (the lines' prices of the time, the settings beyond the
// tax), this entry's and then the other kept sales'.
import type { Settings } from "../../api/types";
import type { CartState } from "../../stores/cart";
import type { SaleBody } from "./checkout";

export const KEPT_SALE_PREFIX = "kelvarind_kasir_sale:";

/** Who made a sale at the till. */
export interface Cashier {
  id: string;
  name: string;
}

export interface KeptSale {
  key: string;
  body: SaleBody;
  /** The settings the sale was worked out with (a refusal's new figures are shown against them). */
  settings: Settings | null;
  /** The cart as it was sealed, shown again after a reload. */
  cart: CartState;
  /** The server's answer that the sale may be stored, when it gave one. */
  inDoubt?: string;
  /** When it was sealed (ms since the epoch): the oldest is taken up first. */
  at: number;
  /** Who it is sent as: the cashier who made it, or who took it over. Absent in entries of before. */
  cashier?: Cashier;
}

function write(sale: KeptSale): boolean {
  try {
    localStorage.setItem(KEPT_SALE_PREFIX + sale.key, JSON.stringify(sale));
    return true;
  } catch {
    return false;
  }
}

/** The entry without what the till can read again: the lines' price sources, the settings but the tax. */
export function leanSale(sale: KeptSale): KeptSale {
  const items = sale.cart.items.map((line) => {
    const lean = { ...line };
    delete lean.source;
    return lean;
  });
  const settings = sale.settings ? ({ tax_enabled: sale.settings.tax_enabled, tax_rate: sale.settings.tax_rate } as Settings) : null;
  return { ...sale, settings, cart: { ...sale.cart, items } };
}

/** Writes the entry, making room where it can; false when the page could not keep it (its storage refused). */
export function keepSale(sale: KeptSale): boolean {
  if (write(sale)) return true;
  const lean = leanSale(sale);
  if (write(lean)) return true;
  for (const other of keptSales()) if (other.key !== sale.key) write(leanSale(other));
  return write(lean);
}

export function forgetSale(key: string): void {
  try {
    localStorage.removeItem(KEPT_SALE_PREFIX + key);
  } catch {
    // Storage that cannot be read kept nothing either.
  }
}

function readable(value: unknown): value is KeptSale {
  const v = value as Partial<KeptSale> | null;
  return !!v && typeof v.key === "string" && !!v.body && Array.isArray(v.body.items) && !!v.cart && Array.isArray(v.cart.items);
}

/** The kept sales, oldest first. */
export function keptSales(): KeptSale[] {
  const out: KeptSale[] = [];
  try {
    for (let i = 0; i < localStorage.length; i++) {
      const name = localStorage.key(i);
      if (!name?.startsWith(KEPT_SALE_PREFIX)) continue;
      try {
        const sale: unknown = JSON.parse(localStorage.getItem(name) ?? "");
        if (readable(sale) && KEPT_SALE_PREFIX + sale.key === name) out.push(sale);
      } catch {
        // Not one of ours as written: left where it is.
      }
    }
  } catch {
    return out;
  }
  return out.sort((a, b) => a.at - b.at);
}

/** Calls `changed` whenever another window of this PC keeps or drops a sale; gives the unsubscribe. */
export function onKeptSalesChange(changed: () => void): () => void {
  const listener = (e: StorageEvent) => {
    if (e.key === null || e.key.startsWith(KEPT_SALE_PREFIX)) changed();
  };
  window.addEventListener("storage", listener);
  return () => window.removeEventListener("storage", listener);
}
