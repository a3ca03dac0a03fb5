import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Settings } from "../../api/types";
import type { CartLine } from "../../stores/cart";
import { keepSale, KEPT_SALE_PREFIX, keptSales, leanSale, onKeptSalesChange, type Cashier, type KeptSale } from "./keptSale";
import { loginLines, sameCart, takenOver, waitingFor } from "./resend";

const BUDI: Cashier = { id: "u-budi", name: "Budi" };
const ANI: Cashier = { id: "u-ani", name: "Ani" };
const CARLA: Cashier = { id: "u-carla", name: "Carla" };

const line = (id: string, qty = 1): CartLine => ({
  product_id: id,
  product_name: "Barang " + id,
  product_type: "barang",
  unit_id: "",
  unit_name: "pcs",
  qty,
  qty_base: qty,
  unit_price: 1000,
  subtotal: 1000 * qty,
  discount: 0,
  source: { price_sell: 1000, price_buy_base: 500, tiers: [], units: [{ id: "u", unit_name: "pcs", conversion_factor: 1, barcode: "x".repeat(400) }] },
});

function sale(key: string, cashier?: Cashier, at = 1): KeptSale {
  const items = [line("A"), line("B", 2)];
  return {
    key,
    at,
    body: { items: items.map((l) => ({ product_id: l.product_id, qty: l.qty, discount: 0 })), discount: 0, payment_method: "tunai", paid_amount: 3000, expected_total: 3000 },
    settings: { store_name: "Toko", tax_enabled: true, tax_rate: 11, receipt_footer_text: "x".repeat(400) } as Settings,
    cart: { items, discount: 0, active: 0 },
    ...(cashier ? { cashier } : {}),
  };
}

describe("whose kept sale it is", () => {
  it.each<[string, Cashier | null, string | null, string[]]>([
    ["its cashier takes up the oldest of his not being sent", BUDI, "k2", ["k3", "k4"]],
    ["another user sees them all waiting, none to take up", ANI, null, ["k1", "k2", "k3", "k4"]],
    ["nobody logged in: all wait", null, null, ["k1", "k2", "k3", "k4"]],
  ])("%s", (_label, user, mine, others) => {
    const kept = [sale("k1", BUDI, 1), sale("k2", BUDI, 2), sale("k3", CARLA, 3), sale("k4", undefined, 4)];
    const waiting = waitingFor(kept, user, (key) => key === "k1");
    expect([waiting.mine?.key ?? null, waiting.others.map((k) => k.key)]).toEqual([mine, others]);
  });

  it("taken over, it is sent as the new cashier and names the one who made it; a second take-over keeps the maker", () => {
    const once = takenOver(sale("k", BUDI), ANI);
    expect([once.cashier, once.body.taken_over_from]).toEqual([ANI, BUDI.id]);
    const twice = takenOver(once, CARLA);
    expect([twice.cashier, twice.body.taken_over_from]).toEqual([CARLA, BUDI.id]);
    // Back to the one who made it: nobody else's.
    expect(takenOver(sale("k", BUDI), BUDI).body.taken_over_from).toBeUndefined();
  });

  it("the login page says whose sales wait, and that the server cannot be reached or whom to log in as", () => {
    const kept = [sale("k1", BUDI), sale("k2", BUDI), sale("k3", ANI), sale("k4")];
    expect(loginLines(kept, false)).toEqual([
      "2 penjualan Budi menunggu di PC ini; server belum bisa dihubungi",
      "Penjualan Ani menunggu di PC ini; server belum bisa dihubungi",
      "Penjualan kasir sebelumnya menunggu di PC ini; server belum bisa dihubungi",
    ]);
    expect(loginLines(kept.slice(2), true)).toEqual([
      "Penjualan Ani menunggu di PC ini; masuk sebagai Ani untuk mengirimnya",
      "Penjualan kasir sebelumnya menunggu di PC ini; ambil alih di layar Kasir untuk mengirimnya",
    ]);
  });

  it("the till takes a kept cart up over the very cart, whatever its prices of the time", () => {
    const kept = sale("k", BUDI);
    const shown = { ...kept.cart, items: kept.cart.items.map((l) => ({ ...l, source: undefined })) };
    expect(sameCart(shown, kept.cart)).toBe(true);
    expect(sameCart({ ...shown, items: [line("A")] }, kept.cart)).toBe(false);
  });

  it("another window keeping or dropping a sale is heard; its other storage is not", () => {
    const heard = vi.fn();
    const stop = onKeptSalesChange(heard);
    for (const key of [KEPT_SALE_PREFIX + "k", "kelvarind_token", null]) window.dispatchEvent(new StorageEvent("storage", { key }));
    stop();
    window.dispatchEvent(new StorageEvent("storage", { key: KEPT_SALE_PREFIX + "k" }));
    expect(heard).toHaveBeenCalledTimes(2);
  });
});

describe("a sale the storage is too full for", () => {
  const original = Storage.prototype.setItem;
  // Storage whose entries may hold `room` characters in all.
  const roomFor = (room: number) =>
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(function (this: Storage, key: string, value: string) {
      let used = value.length;
      for (let i = 0; i < this.length; i++) if (this.key(i) !== key) used += (this.getItem(this.key(i)!) ?? "").length;
      if (used > room) throw new DOMException("full", "QuotaExceededError");
      original.call(this, key, value);
    });
  beforeEach(() => localStorage.clear());
  afterEach(() => vi.restoreAllMocks());

  it("gives up the copies the till can read again, its own and then the other kept sales', before it gives up the sale", () => {
    const size = (k: KeptSale) => JSON.stringify(k).length;
    original.call(localStorage, KEPT_SALE_PREFIX + "old", JSON.stringify(sale("old", ANI)));
    // Room for both without their copies, not for the old one whole beside the new one lean.
    roomFor(size(leanSale(sale("old", ANI))) + size(leanSale(sale("k", BUDI))) + 10);
    expect(keepSale(sale("k", BUDI))).toBe(true);
    const byKey = Object.fromEntries(keptSales().map((k) => [k.key, k]));
    const lean = byKey.k;
    expect([lean.cashier, lean.body, lean.cart.items.map((l) => l.source)]).toEqual([BUDI, sale("k").body, [undefined, undefined]]);
    expect(lean.settings).toEqual({ tax_enabled: true, tax_rate: 11 });
    // The other kept sale lost only its copies too.
    expect(byKey.old.cart.items.map((l) => [l.product_id, l.source])).toEqual([
      ["A", undefined],
      ["B", undefined],
    ]);
  });

  it("says so when nothing fits (or the storage refuses every write)", () => {
    roomFor(10);
    expect(keepSale(sale("k", BUDI))).toBe(false);
    expect(keptSales()).toEqual([]);
  });
});
