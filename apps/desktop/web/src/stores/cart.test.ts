import { beforeEach, describe, expect, it } from "vitest";
import type { Product, Unit } from "../lib/pricing";
import { rice, sack } from "../lib/testing";
import {
  addProduct,
  repriceLines,
  cartSubtotal,
  changeUnit,
  emptyCart,
  linesToSend,
  loadParked,
  removeLine,
  setQuantity,
  useCart,
  type CartState,
} from "./cart";

const pcs: Unit = { id: "pcs", unit_name: "pcs", conversion_factor: 1, price_sell: 3000, is_base: true, is_default_sale: true };
const dus: Unit = { id: "dus", unit_name: "dus", conversion_factor: 12, price_sell: 33000 };
const mie: Product = { id: "mie", name: "Mie Goreng", product_type: "barang", price_sell: 3000, units: [pcs, dus] };
const service: Product = { id: "jasa", name: "Jasa Kirim", product_type: "jasa", base_unit_name: "", price_sell: 10000 };

const add = (state: CartState, ...products: [Product, Unit?][]) => products.reduce((s, [p, u]) => addProduct(s, p, u), state);
const brief = (s: CartState) => s.items.map((l) => [l.product_id, l.unit_id, l.qty, l.qty_base, l.unit_price, l.subtotal, l.tier_label]);

describe("adding", () => {
  it.each([
    ["the default sale unit", [[mie]], [["mie", "pcs", 1, 1, 3000, 3000, undefined]], 0],
    ["a chosen unit", [[mie, dus]], [["mie", "dus", 1, 12, 33000, 33000, undefined]], 0],
    ["the same product and unit twice: one line of 2, re-tiered", [[rice], [rice], [rice], [rice], [rice]], [["beras", "kg", 5, 5, 14000, 70000, "Grosir"]], 0],
    ["another unit is another line, and becomes active", [[mie], [mie, dus]], [["mie", "pcs", 1, 1, 3000, 3000, undefined], ["mie", "dus", 1, 12, 33000, 33000, undefined]], 1],
    ["adding to an earlier line makes it active", [[mie], [rice], [mie]], [["mie", "pcs", 2, 2, 3000, 6000, undefined], ["beras", "kg", 1, 1, 15000, 15000, "Eceran"]], 0],
    ["a product without units gets a made-up unit", [[service]], [["jasa", "", 1, 1, 10000, 10000, undefined]], 0],
  ] as [string, [Product, Unit?][], unknown[], number][])("%s", (_label, adds, lines, active) => {
    const state = add(emptyCart(), ...adds);
    expect(brief(state)).toEqual(lines);
    expect(state.active).toBe(active);
  });

  it("the made-up unit is named after the base unit, else unit", () => {
    expect(addProduct(emptyCart(), { ...service, base_unit_name: "kali" }).items[0].unit_name).toBe("kali");
    expect(addProduct(emptyCart(), service).items[0].unit_name).toBe("unit");
  });

  it("a tier without a label leaves no label, and re-pricing drops an old one", () => {
    let state = addProduct(emptyCart(), rice);
    state = setQuantity(state, 0, 30, rice);
    expect(state.items[0]).toMatchObject({ tier_id: "t3", subtotal: 390000 });
    expect("tier_label" in state.items[0]).toBe(false);
  });
});

describe("quantity", () => {
  const two = add(emptyCart(), [rice], [mie]);
  it.each([
    ["3 kg with the product: 45.000", 0, 3, rice, [3, 3, 15000, 45000]],
    ["30 kg with the product: 390.000", 0, 30, rice, [30, 30, 13000, 390000]],
    ["0 is ignored", 0, 0, rice, [1, 1, 15000, 15000]],
    ["a negative quantity is ignored", 1, -2, mie, [1, 1, 3000, 3000]],
    ["without the product the line's own price source prices it", 0, 30, undefined, [30, 30, 13000, 390000]],
  ] as const)("%s", (_label, at, qty, product, [q, base, unitPrice, subtotal]) => {
    const line = setQuantity(two, at, qty, product).items[at];
    expect([line.qty, line.qty_base, line.unit_price, line.subtotal]).toEqual([q, base, unitPrice, subtotal]);
  });

  it("a parked line keeps its unit price until its product is read again", () => {
    const parked = loadParked([{ product_id: "beras", product_name: "Beras", product_type: "barang", unit_id: "kg", unit_name: "kg", qty: 2, qty_base: 2, unit_price: 15500, subtotal: 31000 }]);
    expect(setQuantity(parked, 0, 30).items[0]).toMatchObject({ unit_price: 15500, subtotal: 465000 });
    const fresh = repriceLines(parked, new Map([["beras", rice]]));
    expect(fresh.items[0]).toMatchObject({ qty: 2, unit_price: 15000, subtotal: 30000, tier_id: "t1" });
    expect(setQuantity(fresh, 0, 30).items[0]).toMatchObject({ unit_price: 13000, subtotal: 390000, tier_id: "t3" });
    expect(repriceLines(parked, new Map([["other", null]]))).toBe(parked);
  });

  it("repricing renames a line, and marks one whose product or unit is gone until it is back", () => {
    const cart = add(emptyCart(), [rice], [mie]);
    const renamed = repriceLines(cart, new Map<string, Product | null>([[rice.id, { ...rice, name: "Beras Pandan" }], [mie.id, null]]));
    expect(renamed.items.map((l) => [l.product_name, l.unavailable ?? false])).toEqual([
      ["Beras Pandan", false],
      [mie.name, "product"],
    ]);
    // The marked line keeps what it had; it is never sold at it.
    expect(renamed.items[1].subtotal).toBe(cart.items[1].subtotal);
    const unitGone = repriceLines(cart, new Map([[rice.id, { ...rice, units: [] }]]));
    expect(unitGone.items[0].unavailable).toBe("unit");
    const back = repriceLines(renamed, new Map([[mie.id, { ...mie, price_sell: 3500, units: mie.units?.map((u) => ({ ...u, price_sell: 3500 })) }]]));
    expect(back.items[1]).toMatchObject({ product_name: mie.name, unit_price: 3500 });
    expect("unavailable" in back.items[1]).toBe(false);
  });

  it("a line whose unit is gone from the product prices with a unit made from the line", () => {
    const parked = loadParked([{ product_id: "beras", product_name: "Beras", product_type: "barang", unit_id: "old", unit_name: "karung", qty: 2, qty_base: 10, unit_price: 70000, subtotal: 140000 }]);
    const line = setQuantity(parked, 0, 3, rice).items[0];
    expect([line.qty_base, line.unit_price, line.subtotal, line.tier_id]).toEqual([15, 70000, 210000, "t2"]);
  });

  it("without the product the base quantity follows and the line discount counts", () => {
    const parked = loadParked([{ product_id: "mie", product_name: "Mie", product_type: "barang", unit_id: "dus", unit_name: "dus", qty: 2, qty_base: 24, unit_price: 33000, subtotal: 61000, discount: 5000 }]);
    expect(setQuantity(parked, 0, 3).items[0]).toMatchObject({ qty: 3, qty_base: 36, subtotal: 94000 });
    expect(setQuantity(parked, 0, 3, mie).items[0]).toMatchObject({ qty: 3, qty_base: 36, subtotal: 94000 });
  });
});

describe("changing the unit", () => {
  it("merges into the line that has the unit; the active position follows", () => {
    // pcs (2), beras, dus (1): the pcs line moves to dus and merges behind itself.
    let state = add(emptyCart(), [mie], [mie], [rice], [mie, dus]);
    state = { ...state, active: 0 };
    state = changeUnit(state, 0, dus, mie);
    expect(brief(state)).toEqual([
      ["beras", "kg", 1, 1, 15000, 15000, "Eceran"],
      ["mie", "dus", 3, 36, 33000, 99000, undefined],
    ]);
    expect(state.active).toBe(1);
  });

  it("merges into an earlier line", () => {
    const state = changeUnit(add(emptyCart(), [rice, sack], [mie], [rice]), 2, sack, rice);
    expect(brief(state)).toEqual([
      ["beras", "s5", 2, 10, 70000, 140000, "Grosir"],
      ["mie", "pcs", 1, 1, 3000, 3000, undefined],
    ]);
    expect(state.active).toBe(0);
  });

  it("without another line the line keeps its quantity and is priced again", () => {
    const state = changeUnit(setQuantity(addProduct(emptyCart(), rice), 0, 2, rice), 0, sack, rice);
    expect(brief(state)).toEqual([["beras", "s5", 2, 10, 70000, 140000, "Grosir"]]);
  });

  it("the same unit changes nothing", () => {
    const state = addProduct(emptyCart(), mie);
    expect(changeUnit(state, 0, pcs, mie)).toBe(state);
  });
});

describe("removing", () => {
  const three = add(emptyCart(), [mie], [rice], [service]);
  it.each([
    ["the active position stays", three, 1, 1, 1],
    ["behind the last line it is clamped", three, 2, 2, 1],
    ["the only line leaves position 0", addProduct(emptyCart(), mie), 0, 0, 0],
  ])("%s", (_label, start, active, at, after) => {
    const state = removeLine({ ...start, active }, at);
    expect([state.items.length, state.active]).toEqual([start.items.length - 1, after]);
  });
});

describe("parked carts and sending", () => {
  it("loads the lines as they come, with the customer id and discount, and no customer name", () => {
    const state = loadParked(
      [{ product_id: "mie", product_name: "Mie", product_type: "barang", unit_id: null, unit_name: "pcs", qty: 2, qty_base: 2, unit_price: 2500, subtotal: 5000, tier_label: null }],
      "c1",
      1000,
    );
    expect(state).toEqual({
      items: [{ product_id: "mie", product_name: "Mie", product_type: "barang", unit_id: "", unit_name: "pcs", qty: 2, qty_base: 2, unit_price: 2500, subtotal: 5000, discount: 0 }],
      discount: 1000,
      active: 0,
      customerId: "c1",
    });
    expect(linesToSend(state.items)).toEqual([{ product_id: "mie", qty: 2, discount: 0 }]);
  });

  it("sends the unit id when there is one; the subtotal sums the lines", () => {
    const state = add(emptyCart(), [mie, dus], [rice]);
    expect(linesToSend(state.items)).toEqual([
      { product_id: "mie", unit_id: "dus", qty: 1, discount: 0 },
      { product_id: "beras", unit_id: "kg", qty: 1, discount: 0 },
    ]);
    expect(cartSubtotal(state.items)).toBe(48000);
  });
});

describe("the store", () => {
  beforeEach(() => useCart.getState().clear());

  it("keeps the customer through line changes; clear and load drop it", () => {
    const cart = useCart.getState;
    cart().setCustomer("c1", "Bu Sri");
    cart().add(mie);
    cart().setQuantity(0, 4, mie);
    cart().setDiscount(500);
    expect([cart().customerId, cart().customerName, cart().items[0].qty, cart().discount]).toEqual(["c1", "Bu Sri", 4, 500]);
    cart().load([], "c2", 0);
    expect([cart().customerId, cart().customerName]).toEqual(["c2", undefined]);
    cart().clear();
    expect([cart().items, cart().discount, cart().active, cart().customerId]).toEqual([[], 0, 0, undefined]);
  });
});
