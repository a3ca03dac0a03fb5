// Sales, purchases and debts for the document flows, written through the HTTP API as an owner
// (or a given user). Stock comes from purchases, so every product has real cost layers.
import type { SeedApi, Session } from "./seed";

export interface Party {
  id: string;
  name: string;
}

export interface ShopUnit {
  id: string;
  unit_name: string;
  conversion_factor: number;
  barcode: string | null;
}

export interface ShopProduct {
  id: string;
  name: string;
  stock_base: number;
  units: ShopUnit[];
}

export interface Line {
  product_id: string;
  unit_id?: string;
  qty: number;
}

export interface SaleDoc {
  id: string;
  invoice_no: string;
  total: number;
}

export interface UnitSpec {
  unit_name: string;
  conversion_factor: number;
  price_sell?: number;
  price_buy?: number;
  barcode?: string;
}

export class DocumentShop {
  private serial = 0;
  private readonly run = Date.now() % 100000;

  constructor(private readonly api: SeedApi) {}

  /** A name no other record of this run has: "Teh 3-41234". */
  name(stem: string): string {
    return `${stem} ${++this.serial}-${this.run}`;
  }

  /** A barcode of this run. */
  code(): string {
    return `89${this.run}${String(++this.serial).padStart(4, "0")}`;
  }

  async call<T = unknown>(method: string, path: string, body?: unknown, as?: Session): Promise<T> {
    return this.api.as<T>(as ?? (await this.api.owner()), method, path, body);
  }

  async supplier(name = this.name("Supplier")): Promise<Party> {
    const { id } = await this.call<{ id: string }>("POST", "/suppliers", { name, payment_terms_days: 30 });
    return { id, name };
  }

  async customer(name = this.name("Pelanggan")): Promise<Party> {
    const { id } = await this.call<{ id: string }>("POST", "/customers", { name, credit_limit: 0 });
    return { id, name };
  }

  /** Goods without stock; the first unit is the base unit and the default sale unit. */
  async product(name: string, units: UnitSpec[], priceSell = 5000, priceBuy = 3000): Promise<ShopProduct> {
    const { id } = await this.call<{ id: string }>("POST", "/products", {
      name,
      product_type: "barang",
      base_unit_name: units[0].unit_name,
      price_sell: priceSell,
      price_buy_base: priceBuy,
      stock_base: 0,
      units: units.map((u, i) => ({ ...u, is_base: i === 0, is_default_sale: i === 0 })),
    });
    return (await this.productById(id))!;
  }

  async productById(id: string): Promise<ShopProduct | null> {
    const all = await this.call<ShopProduct[]>("GET", "/products");
    return all.find((p) => p.id === id) ?? null;
  }

  /** A purchase; stock of every line goes up. */
  async buy(supplierId: string, items: (Line & { unit_cost: number })[], method = "tunai", paid = 0): Promise<{ id: string; invoice_no: string }> {
    return this.call("POST", "/purchases", { supplier_id: supplierId, items, payment_method: method, paid_amount: paid });
  }

  /** A sale as a till sends it; `as` makes another user its cashier. */
  async sell(items: Line[], payment: { method?: string; paid?: number; customerId?: string } = {}, as?: Session): Promise<SaleDoc> {
    return this.call<SaleDoc>(
      "POST",
      "/sales",
      {
        items: items.map((i) => ({ ...i, discount: 0 })),
        payment_method: payment.method ?? "tunai",
        paid_amount: payment.paid ?? 10_000_000,
        ...(payment.customerId ? { customer_id: payment.customerId } : {}),
      },
      as,
    );
  }

  async receivableOf(invoiceNo: string): Promise<{ id: string; amount: number; paid_amount: number; status: string }> {
    const list = await this.call<{ id: string; invoice_no: string; amount: number; paid_amount: number; status: string }[]>(
      "GET",
      `/receivables?search=${encodeURIComponent(invoiceNo)}`,
    );
    return list.find((r) => r.invoice_no === invoiceNo)!;
  }
}
