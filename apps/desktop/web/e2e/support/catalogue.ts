// Catalogue records for the flows, made and read through the HTTP API as an owner.
import type { SeedApi, Session } from "./seed";

export interface StoredUnit {
  id: string;
  unit_name: string;
  conversion_factor: number;
  price_sell: number | null;
}

export interface StoredProduct {
  id: string;
  name: string;
  sku: string | null;
  stock_base: number;
  price_sell: number;
  has_image: boolean;
  units: StoredUnit[];
}

export class Catalogue {
  private serial = 0;
  constructor(
    private readonly api: SeedApi,
    private readonly session: () => Promise<Session>,
  ) {}

  /** A unique product name for this run: "Teh 3". */
  name(stem: string): string {
    return `${stem} ${++this.serial}${Date.now() % 100000}`;
  }

  async call<T = unknown>(method: string, path: string, body?: unknown): Promise<T> {
    return this.api.as<T>(await this.session(), method, path, body);
  }

  /** A goods product with a base unit pcs and the given stock at buy price 1000, sell 1500. */
  async goods(name: string, fields: Record<string, unknown> = {}): Promise<StoredProduct> {
    const { id } = await this.call<{ id: string }>("POST", "/products", {
      name,
      product_type: "barang",
      base_unit_name: "pcs",
      price_buy_base: 1000,
      price_sell: 1500,
      stock_base: 12,
      ...fields,
    });
    return (await this.byId(id))!;
  }

  /** Active products whose name or code holds the text. */
  async search(text: string): Promise<StoredProduct[]> {
    return this.call<StoredProduct[]>("GET", `/products?search=${encodeURIComponent(text)}`);
  }

  /** The active product, as the till's whole-catalogue list holds it; null when gone. */
  async byId(id: string): Promise<StoredProduct | null> {
    const all = await this.call<StoredProduct[]>("GET", "/products");
    return all.find((p) => p.id === id) ?? null;
  }

  /** A cash sale of `qty` of the product's base unit, as another till would make it. */
  async sell(productId: string, qty: number, customerId?: string): Promise<void> {
    await this.call("POST", "/sales", {
      items: [{ product_id: productId, qty }],
      payment_method: "tunai",
      paid_amount: 1_000_000,
      ...(customerId ? { customer_id: customerId } : {}),
    });
  }
}
