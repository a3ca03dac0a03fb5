import { describe, expect, it } from "vitest";
import { AmountAnswers } from "./answers";
import type { Holder } from "./codes";
import { FOLLOWS_TOTAL, type Amount, type PaymentMethod } from "./payment";
import { ScanQueue } from "./scanQueue";
import type { Asked } from "./typed";
import type { TillProduct } from "./types";

const CASH: PaymentMethod = { id: "tunai", name: "Tunai" };
const product = (id: string, name: string): TillProduct => ({ id, name, product_type: "barang" });
const holder = (id: string, name: string): Holder => ({ product: product(id, name) });
const CODES: Record<string, Holder[]> = {
  "20000": [holder("v", "Voucher Pulsa 20rb")],
  "89912345": [holder("k", "Permen Kopiko")],
  "100000": [holder("t", "Token Listrik 100rb")],
  "8992002000024": [holder("g1", "Gula Gulaku"), holder("g2", "Gula Curah")],
  "899300300001": [holder("c", "Kopi Cordless")],
  "8996101234567": [holder("b", "Gula Bayar")],
};
const KOPI = "899300300001";
const GULA = "8996101234567";

/** The payment dialog over a cart of `total`, its amount field as the cashier leaves it. */
function dialog(total = 15500) {
  let amount: Amount = FOLLOWS_TOTAL;
  const shown: (Asked<Holder[]> | null)[] = [];
  const added: [string[], string][] = [];
  const said: string[] = [];
  const looked: string[] = [];
  let selected = 0;
  // While the server is slow, each lookup waits until `answer` lets the first one waiting go.
  let slow = false;
  const waiting: (() => void)[] = [];
  const queue = new ScanQueue({ take: async () => false, failed: () => {}, changed: () => {} });
  const answers = new AmountAnswers({
    turn: (read) => queue.read(read),
    tail: () => undefined,
    resetTail: () => {},
    holders: async (code) => {
      looked.push(code);
      if (slow) await new Promise<void>((resolve) => waiting.push(resolve));
      return CODES[code] ?? [];
    },
    now: () => ({ open: true, amount, total }),
    show: (asked) => shown.push(asked),
    setAmount: (next) => (amount = next),
    select: () => selected++,
    add: (holders, code) => added.push([holders.map((h) => h.product.name), code]),
    notFound: (code) => said.push(code),
    failed: () => said.push("failed"),
  });
  const text = () => (amount.typed ? amount.text : String(total));
  const type = (next: string) => answers.typed(amount, text(), next);
  const enter = () => answers.read(CASH, amount);
  /** The server answers the first lookup waiting, and what follows from it is done. */
  const answer = async () => {
    waiting.shift()?.();
    await settled();
  };
  /** Keys typed on after what the field holds. */
  const keys = (more: string) => type(text() + more);
  return {
    answers,
    type,
    keys,
    enter,
    /** Two texts ended back to back: the second's keys and Enter come while the first is being read. */
    backToBack: (first: string, second: string) => {
      type(first);
      const reads = [enter()];
      keys(second);
      reads.push(enter());
      return reads;
    },
    answer,
    slowServer: () => (slow = true),
    added,
    said,
    shown,
    looked,
    selected: () => selected,
    amount: () => amount,
    asked: () => answers.asked,
  };
}

// Every promise the answers wait on is done (a macrotask runs after all of them).
const settled = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("the answers to a text typed into the payment's amount", () => {
  it("a code no cash could be joins the cart at once, and the amount goes back to following the total", async () => {
    const d = dialog();
    d.type("89912345");
    expect(await d.enter()).toBe(false);
    expect([d.added, d.amount(), d.asked()]).toEqual([[[["Permen Kopiko"], "89912345"]], FOLLOWS_TOTAL, null]);
  });

  it("a code that pays the sale is asked; Enter then pays it, + adds it instead", async () => {
    const paying = dialog();
    paying.type("20000");
    expect(await paying.enter()).toBe(false);
    expect(paying.asked()?.typed).toMatchObject({ kind: "ask", amount: 20000 });
    expect(await paying.enter()).toBe(true);
    expect([paying.added, paying.asked()]).toEqual([[], null]);

    const adding = dialog();
    adding.type("20000");
    await adding.enter();
    adding.answers.addAsked();
    expect([adding.added, adding.amount(), adding.asked()]).toEqual([[[["Voucher Pulsa 20rb"], "20000"]], FOLLOWS_TOTAL, null]);
  });

  it("Escape closes the question alone: the text stays, and its next Enter asks again", async () => {
    const d = dialog();
    d.type("20000");
    await d.enter();
    expect(d.answers.dismiss()).toBe(true);
    expect([d.asked(), d.amount()]).toEqual([null, { typed: true, text: "20000" }]);
    expect(d.answers.dismiss()).toBe(false);
    expect(await d.enter()).toBe(false);
    expect(d.asked()?.typed.kind).toBe("ask");
  });

  it("a code short of the sale is the amount, said beside the shortfall to be the product's code too; + adds it", async () => {
    const d = dialog(210000);
    d.type("100000");
    expect(await d.enter()).toBe(true);
    expect(d.asked()?.typed).toMatchObject({ kind: "alsoCode", code: "100000" });
    // Read once: a second Enter goes straight to the payment, which refuses it.
    expect(await d.enter()).toBe(true);
    d.answers.addAsked();
    expect([d.added, d.amount(), d.asked()]).toEqual([[[["Token Listrik 100rb"], "100000"]], FOLLOWS_TOTAL, null]);
  });

  it("a code several products hold goes to the cart's choice with all of them; an unknown code is said; typing on drops a question", async () => {
    const d = dialog();
    d.type("8992002000024");
    expect(await d.enter()).toBe(false);
    expect(d.added).toEqual([[["Gula Gulaku", "Gula Curah"], "8992002000024"]]);
    d.type("0123456789012");
    expect(await d.enter()).toBe(false);
    expect(d.said).toEqual(["0123456789012"]);
    d.type("20000");
    await d.enter();
    d.type("200001");
    expect(d.asked()).toBeNull();
  });

  it("the dialog's own amount is nobody's typing: it pays without being read", async () => {
    const d = dialog();
    d.answers.opened("0");
    expect(await d.answers.read(CASH, { typed: true, text: "0" })).toBe(true);
    expect(d.added).toEqual([]);
  });
});

describe("runs of keys ended one after another while the server is slow", () => {
  it("a code whose Enter comes while the one before is looked up is read as its own text, once, in order", async () => {
    const d = dialog();
    d.slowServer();
    const [first, second] = d.backToBack(KOPI, GULA);
    // An Enter with nothing typed since the last reads nothing again and pays nothing.
    expect(await d.enter()).toBe(false);
    await d.answer();
    await d.answer();
    expect([await first, await second]).toEqual([false, false]);
    expect([d.added, d.looked, d.said, d.amount()]).toEqual([[[["Kopi Cordless"], KOPI], [["Gula Bayar"], GULA]], [KOPI, GULA], [], FOLLOWS_TOTAL]);
  });

  it("the code before answered while the next one is being typed leaves the next one's keys alone in the field", async () => {
    const d = dialog();
    d.slowServer();
    d.type(KOPI);
    const first = d.enter();
    d.keys(GULA.slice(0, 5));
    await d.answer();
    expect([await first, d.amount()]).toEqual([false, { typed: true, text: GULA.slice(0, 5) }]);
    d.keys(GULA.slice(5));
    const second = d.enter();
    await d.answer();
    expect(await second).toBe(false);
    expect([d.added, d.amount()]).toEqual([[[["Kopi Cordless"], KOPI], [["Gula Bayar"], GULA]], FOLLOWS_TOTAL]);
  });

  it("a code that could be cash is asked about, the code after it joins the cart, and the field goes back to it selected; its Enter pays it", async () => {
    const d = dialog();
    d.slowServer();
    const [first, second] = d.backToBack("20000", KOPI);
    await d.answer();
    // Asked while the next code's keys follow it in the field.
    expect([d.asked()?.typed.kind, d.amount()]).toEqual(["ask", { typed: true, text: "20000" + KOPI }]);
    await d.answer();
    expect([await first, await second]).toEqual([false, false]);
    expect([d.added, d.amount(), d.asked()?.text, d.selected()]).toEqual([[[["Kopi Cordless"], KOPI]], { typed: true, text: "20000" }, "20000", 1]);
    expect(await d.enter()).toBe(true);
    expect(d.looked).toEqual(["20000", KOPI]);
  });

  it("+ on a question asked while the next code is still being read adds the asked product and leaves the next code to its turn", async () => {
    const d = dialog();
    d.slowServer();
    const [, second] = d.backToBack("20000", KOPI);
    await d.answer();
    d.answers.addAsked();
    expect([d.added, d.amount(), d.asked()]).toEqual([[[["Voucher Pulsa 20rb"], "20000"]], { typed: true, text: KOPI }, null]);
    await d.answer();
    expect(await second).toBe(false);
    expect([d.added.map(([, code]) => code), d.amount()]).toEqual([["20000", KOPI], FOLLOWS_TOTAL]);
  });

  it("an amount followed by keys typed after its Enter is not paid; those keys are a text of their own and the amount stays", async () => {
    const d = dialog();
    d.slowServer();
    const [first, second] = d.backToBack("50000", KOPI);
    await d.answer();
    await d.answer();
    expect([await first, await second, d.added, d.amount()]).toEqual([false, false, [[["Kopi Cordless"], KOPI]], { typed: true, text: "50000" }]);
    // Read already: its Enter pays it without asking the server again.
    expect(await d.enter()).toBe(true);
    expect(d.looked).toEqual(["50000", KOPI]);
  });

  it("a scanner's code typed over a text read and selected is its own text, and the field goes back to the text read", async () => {
    const d = dialog();
    d.type("20000");
    await d.enter();
    // The selected text is replaced by the code's first key.
    d.type(KOPI);
    expect(await d.enter()).toBe(false);
    expect([d.added, d.amount(), d.selected()]).toEqual([[[["Kopi Cordless"], KOPI]], { typed: true, text: "20000" }, 2]);
  });

  it("a text being read that the cashier changes is the cashier's: the code still joins the cart, the new text is read whole", async () => {
    const d = dialog();
    d.slowServer();
    d.type(KOPI);
    const first = d.enter();
    d.type("5");
    d.keys("0000");
    await d.answer();
    expect([await first, d.added, d.amount()]).toEqual([false, [[["Kopi Cordless"], KOPI]], { typed: true, text: "50000" }]);
    const paid = d.enter();
    await d.answer();
    expect(await paid).toBe(true);
  });
});
