import { beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError, SALE_IN_DOUBT_TEXT, STORAGE_FAILED_TEXT } from "../../api/client";
import type { Product } from "../../lib/pricing";
import { useCart } from "../../stores/cart";
import { Checkout, type CheckoutWork, type KeyLookup, type Phase, type SaleBody } from "./checkout";
import { forgetSale, keepSale, keptSales, type Cashier } from "./keptSale";
import { quickCash } from "./payment";
import { ScanQueue } from "./scanQueue";
import type { SaleReply } from "./types";

const product = (code: string, price: number): Product => ({
  id: "p-" + code,
  name: "Barang " + code,
  product_type: "barang",
  price_sell: price,
  units: [{ id: "u-" + code, unit_name: "pcs", conversion_factor: 1, price_sell: price, barcode: code, is_base: true, is_default_sale: true }],
});
const CATALOGUE = new Map(["A", "B", "C", "D"].map((code, i) => [code, product(code, 1000 * (i + 1))]));

const later = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
/** Until `check` passes, however busy the machine. */
const until = (check: () => void) => vi.waitFor(check, { timeout: 60_000, interval: 5 });
const lost = () => new ApiError("Tidak dapat terhubung ke server.", 0);

interface Sent {
  body: SaleBody;
  key: string;
}

/**
 * A till over a pretend server: scans take `scanMs` each (codes outside the catalogue are not
 * found); each sale is answered by the next of `answers` (a reply, an error to throw, or a
 * promise the test resolves), the last one repeating.
 */
function till(answers: (() => Promise<SaleReply>)[] = [], scanMs = 5, sent: Sent[] = [], more: Partial<CheckoutWork> = {}) {
  const phases: Phase[] = [];
  const waits: number[] = [];
  const told: { invoice: string; restored: boolean }[] = [];
  let keys = 0;
  let pause: Promise<void> | null = null;
  const queue = new ScanQueue({
    async take(code, current) {
      await later(scanMs);
      const p = CATALOGUE.get(code);
      if (!p) return false;
      if (current()) useCart.getState().add(p);
      return true;
    },
    failed: () => {},
    changed: () => {},
  });
  const checkout = new Checkout({
    queue,
    cart: () => useCart.getState(),
    clearCart: () => useCart.getState().clear(),
    settings: () => null,
    post: (body, key) => {
      sent.push({ body: structuredClone(body), key });
      const answer = answers[Math.min(sent.length - 1, answers.length - 1)] ?? (async () => ({ id: "s", invoice_no: "JL-1", change_amount: 0 }) as SaleReply);
      return answer();
    },
    newKey: () => `key-${++keys}`,
    sold: (reply, restored) => told.push({ invoice: reply.invoice_no, restored }),
    changed: (phase) => phases.push(phase),
    wait: async (ms) => {
      waits.push(ms);
      await pause;
    },
    keep: keepSale,
    forget: forgetSale,
    ...more,
  });
  const quick = () => checkout.sell((_cart, total) => quickCash(total), async () => true);
  const lines = () => useCart.getState().items.map((l) => l.product_name.replace("Barang ", ""));
  const sold = (i: number) => sent[i].body.items.map((l) => l.product_id.replace("p-", ""));
  /** Waits before a next try last until `until` resolves. */
  const slowRetries = (until: Promise<void>) => (pause = until);
  return { queue, checkout, sent, answers, phases, waits, told, quick, lines, sold, slowRetries };
}

/** The page loaded again: a new till over the same server, its cart empty until it takes up what was kept. */
function reloaded(t: ReturnType<typeof till>, more: Partial<CheckoutWork> = {}) {
  useCart.getState().clear();
  return till(t.answers.slice(t.sent.length), 5, t.sent, more);
}

const reply = (invoice: string) => async () => ({ id: invoice, invoice_no: invoice, change_amount: 0 }) as SaleReply;
const fails = (error: unknown) => async (): Promise<SaleReply> => {
  throw error;
};
/** An answer the test gives when it wants. */
function held() {
  let settle: (fn: () => Promise<SaleReply>) => void = () => {};
  const answer = new Promise<() => Promise<SaleReply>>((resolve) => (settle = resolve));
  return { answer: () => answer.then((fn) => fn()), settle };
}

beforeEach(() => {
  useCart.getState().clear();
  localStorage.clear();
});

describe("the sale of a closed cart", () => {
  it("holds the scans queued at the press; what is scanned or added after goes into the next cart, in order", async () => {
    const server = held();
    const t = till([server.answer]);
    t.queue.push("A");
    t.queue.push("B");
    const sale = t.quick();
    // The next customer's goods, while the first sale waits for its scans and the server.
    t.queue.push("C");
    t.checkout.add(() => useCart.getState().add(CATALOGUE.get("D")!));
    await later(30);
    expect([t.lines(), t.sold(0)]).toEqual([["A", "B"], ["A", "B"]]);
    expect(t.sent[0].body).toMatchObject({ payment_method: "tunai", paid_amount: 3000, expected_total: 3000 });
    expect(t.checkout.frozen).toBe(true);
    server.settle(reply("JL-1"));
    expect(await sale).toMatchObject({ sold: { invoice_no: "JL-1" } });
    await t.queue.idle();
    expect(t.lines()).toEqual(["C", "D"]);
    expect(t.sent).toHaveLength(1);
  });

  it("a server that cannot be reached is asked again with the same key until it answers, and that is shown at once", async () => {
    const t = till([fails(lost()), fails(new ApiError("Server sedang sibuk. Coba lagi dalam beberapa detik.", 503)), reply("JL-2")]);
    t.queue.push("A");
    expect(await t.quick()).toMatchObject({ sold: { invoice_no: "JL-2" } });
    expect(t.sent.map((s) => s.key)).toEqual(["key-1", "key-1", "key-1"]);
    expect(t.waits).toEqual([250, 500]);
    expect(t.phases).toContain("retrying");
    expect([t.phases.at(-1), t.lines()]).toEqual(["idle", []]);
  });

  it("a sale that may be stored stays sealed with its key: pressed again it is the same sale; a refusal keeps the doubt; emptying ends it", async () => {
    const t = till([fails(new ApiError(SALE_IN_DOUBT_TEXT, 503)), fails(new ApiError(STORAGE_FAILED_TEXT, 503)), reply("JL-3")]);
    t.queue.push("A");
    expect(await t.quick()).toEqual({ inDoubt: SALE_IN_DOUBT_TEXT });
    expect([t.checkout.frozen, t.checkout.inDoubt, t.phases.at(-1), t.lines()]).toEqual([true, SALE_IN_DOUBT_TEXT, "inDoubt", ["A"]]);
    // Another payment asked for: the sealed sale is sent as it was.
    const other = await t.checkout.sell(() => ({ payment_method: "tunai", paid_amount: 50000 }), async () => true);
    expect(other).toEqual({ inDoubt: SALE_IN_DOUBT_TEXT, refused: STORAGE_FAILED_TEXT });
    expect(t.sent[1]).toEqual(t.sent[0]);
    // A hand cannot change the sealed cart.
    t.checkout.add(() => useCart.getState().add(CATALOGUE.get("B")!));
    expect(t.lines()).toEqual(["A"]);
    expect(t.checkout.clear()).toBe(true);
    expect([t.checkout.frozen, t.checkout.inDoubt, t.lines()]).toEqual([false, null, []]);
    t.queue.push("B");
    expect(await t.quick()).toMatchObject({ sold: { invoice_no: "JL-3" } });
    expect(t.sent[2].key).toBe("key-2");
  });

  it("a sale refused or repriced stored nothing: the cart is the cashier's again and its next sale another", async () => {
    const conflict = { message: "Total penjualan berubah", tax_enabled: true, tax_rate: 11, total: 1110, unavailable: [] };
    const t = till([fails(new ApiError("Total penjualan berubah", 409, conflict)), fails(new ApiError("Stok Barang A tidak cukup", 400)), reply("JL-4")]);
    t.queue.push("A");
    expect(await t.quick()).toEqual({ conflict, settings: null });
    expect(t.checkout.frozen).toBe(false);
    expect(await t.quick()).toEqual({ refused: "Stok Barang A tidak cukup" });
    expect(t.lines()).toEqual(["A"]);
    expect(await t.quick()).toMatchObject({ sold: {} });
    expect(t.sent.map((s) => s.key)).toEqual(["key-1", "key-2", "key-3"]);
  });

  it("the next customer's scans made while a refused sale was under way wait until that cart is sold or emptied", async () => {
    const server = held();
    const t = till([server.answer, reply("JL-5")]);
    t.queue.push("A");
    const sale = t.quick();
    await later(10);
    t.queue.push("C");
    server.settle(fails(new ApiError("Stok Barang A tidak cukup", 400)));
    expect(await sale).toEqual({ refused: "Stok Barang A tidak cukup" });
    await later(20);
    expect(t.lines()).toEqual(["A"]);
    expect(await t.quick()).toMatchObject({ sold: { invoice_no: "JL-5" } });
    expect(t.sold(1)).toEqual(["A"]);
    await t.queue.idle();
    expect(t.lines()).toEqual(["C"]);
  });

  it("a scan before the press that did not go into the cart stops the sale", async () => {
    const t = till();
    t.queue.push("A");
    t.queue.push("0123");
    expect(await t.quick()).toEqual({ missed: true });
    expect([t.sent, t.lines(), t.checkout.frozen]).toEqual([[], ["A"], false]);
    expect(await t.quick()).toMatchObject({ sold: {} });
  });

  it("parking seals the cart at the press too", async () => {
    const t = till();
    const parked: string[][] = [];
    t.queue.push("A");
    const parking = t.checkout.park(async (cart) => {
      await later(10);
      parked.push(cart.items.map((l) => l.product_name));
    });
    t.queue.push("B");
    expect(await parking).toBe("parked");
    await t.queue.idle();
    expect([parked, t.lines()]).toEqual([[["Barang A"]], ["B"]]);
  });
});

describe("a sealed sale the server has not answered is kept by the page", () => {
  const keptKeys = () => keptSales().map((k) => [k.key, k.inDoubt ?? null]);
  const doubt = () => fails(new ApiError(SALE_IN_DOUBT_TEXT, 503));

  it("from the seal until the server answers it; a reload takes it up and sends it again as it was, with its key", async () => {
    const server = held();
    const t = till([server.answer, reply("JL-6")]);
    t.queue.push("A");
    t.queue.push("B");
    const sale = t.quick();
    await until(() => expect(t.sent).toHaveLength(1));
    // Under way: a reload now would find it.
    expect(keptKeys()).toEqual([["key-1", null]]);
    server.settle(doubt());
    expect(await sale).toEqual({ inDoubt: SALE_IN_DOUBT_TEXT });
    expect(keptKeys()).toEqual([["key-1", SALE_IN_DOUBT_TEXT]]);

    const again = reloaded(t);
    const [kept] = keptSales();
    expect(kept.cart.items.map((l) => l.product_name)).toEqual(["Barang A", "Barang B"]);
    expect(again.checkout.restore(kept)).toBe(true);
    expect([again.checkout.frozen, again.checkout.inDoubt, again.checkout.restored]).toEqual([true, SALE_IN_DOUBT_TEXT, true]);
    expect(await again.quick()).toMatchObject({ sold: { invoice_no: "JL-6" } });
    expect(again.told).toEqual([{ invoice: "JL-6", restored: true }]);
    expect(t.sent[1]).toEqual(t.sent[0]);
    expect(keptKeys()).toEqual([]);
  });

  it.each([
    ["refused (400)", new ApiError("Stok Barang A tidak cukup", 400), { refused: "Stok Barang A tidak cukup" }],
    ["repriced (409)", new ApiError("Total penjualan berubah", 409, { total: 1 }), { conflict: { total: 1 }, settings: null }],
  ])("after a doubt, an answer %s says the key holds no sale: the cart is the cashier's again, no longer kept", async (_label, error, outcome) => {
    const t = till([doubt(), fails(error)]);
    t.queue.push("A");
    await t.quick();
    expect(await t.quick()).toEqual(outcome);
    expect([t.checkout.frozen, t.lines(), keptKeys()]).toEqual([false, ["A"], []]);
  });

  const dropping = async (look: KeyLookup, answer: boolean) => {
    const t = till([doubt()]);
    t.queue.push("A");
    await t.quick();
    const asked: boolean[] = [];
    const dropped = await t.checkout.drop(look, (none) => (asked.push(none), answer));
    return { t, asked, dropped };
  };

  it("emptying asks the server first: a sale it holds is that sale, sold, and nothing is asked", async () => {
    const { t, asked, dropped } = await dropping(async (key) => ({ id: key, invoice_no: "JL-7", change_amount: 0 }) as SaleReply, true);
    expect(dropped).toMatchObject({ sold: { invoice_no: "JL-7" } });
    expect([asked, t.told, t.lines(), keptKeys()]).toEqual([[], [{ invoice: "JL-7", restored: false }], [], []]);
  });

  const none: KeyLookup = async () => null;
  const cannotSay: KeyLookup = async () => {
    throw new ApiError(SALE_IN_DOUBT_TEXT, 503);
  };
  it.each([
    ["holds none", none, true, true, "dropped"],
    ["cannot say", cannotSay, false, true, "dropped"],
    ["holds none, and the cashier keeps the cart", none, true, false, "kept"],
  ] as const)("the server %s: asked so, and only a yes empties the cart", async (_label, look, none, answer, result) => {
    const { t, asked, dropped } = await dropping(look, answer);
    expect([dropped, asked]).toEqual([result, [none]]);
    expect([t.lines(), keptKeys().length]).toEqual(answer ? [[], 0] : [["A"], 1]);
  });

  it("emptying while the sale waits to be tried again stops the wait and asks", async () => {
    let resume = () => {};
    const t = till([fails(lost())]);
    t.slowRetries(new Promise<void>((resolve) => (resume = resolve)));
    t.queue.push("A");
    const sale = t.quick();
    await until(() => expect(t.checkout.retrying).toBe(true));
    const dropped = await t.checkout.drop(
      async () => {
        throw lost();
      },
      () => true,
    );
    expect(await sale).toEqual({ paused: true });
    expect([dropped, t.lines(), keptKeys()]).toEqual(["dropped", [], []]);
    resume();
  });
});

describe("a kept sale belongs to its cashier", () => {
  const BUDI: Cashier = { id: "u-budi", name: "Budi" };
  const ANI: Cashier = { id: "u-ani", name: "Ani" };

  it("is sealed as the cashier at the till and sent only while that cashier is there: another login, or a login the server no longer takes, leaves it kept", async () => {
    let atTill: Cashier | null = BUDI;
    let resume = () => {};
    const t = till([fails(lost()), reply("JL-8")], 5, [], { cashier: () => atTill });
    t.slowRetries(new Promise<void>((resolve) => (resume = resolve)));
    t.queue.push("A");
    const sale = t.quick();
    await until(() => expect(t.checkout.retrying).toBe(true));
    expect(keptSales().map((k) => k.cashier)).toEqual([BUDI]);
    // Budi logged out and Ani logged in while it waited to be tried again.
    atTill = ANI;
    resume();
    expect(await sale).toEqual({ paused: true });
    expect([t.sent.length, keptSales().map((k) => k.key)]).toEqual([1, ["key-1"]]);

    // Budi again: his till takes it up and sends it with its key.
    const back = reloaded(t, { cashier: () => BUDI });
    expect(back.checkout.restore(keptSales()[0])).toBe(true);
    expect(await back.quick()).toMatchObject({ sold: { invoice_no: "JL-8" } });
    expect(t.sent.map((x) => [x.key, x.body.taken_over_from ?? null])).toEqual([
      ["key-1", null],
      ["key-1", null],
    ]);

    // A 401: nothing of the sale was read; it waits for the cashier's next login.
    const expired = till([fails(new ApiError("Invalid token", 401))], 5, [], { cashier: () => BUDI });
    expired.queue.push("B");
    expect(await expired.quick()).toEqual({ paused: true });
    expect([expired.checkout.frozen, keptSales().map((k) => k.cashier?.name)]).toEqual([true, ["Budi"]]);
  });

  it("says at once, before any answer, that the page could not keep it; and that it can once the sale is over", async () => {
    const server = held();
    const told: boolean[] = [];
    const t = till([server.answer], 5, [], { keep: () => false, kept: (kept) => told.push(kept) });
    t.queue.push("A");
    const sale = t.quick();
    await until(() => expect(t.sent).toHaveLength(1));
    expect([told, t.checkout.unkept]).toEqual([[false], true]);
    server.settle(reply("JL-9"));
    await sale;
    expect([told, t.checkout.unkept]).toEqual([[false, true], false]);
  });
});
