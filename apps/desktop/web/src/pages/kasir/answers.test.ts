import { describe, expect, it } from "vitest";
import { AmountAnswers } from "./answers";
import type { Holder } from "./codes";
import { FOLLOWS_TOTAL, type Amount, type PaymentMethod } from "./payment";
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
};

/** The payment dialog over a cart of `total`, its amount field as the cashier leaves it. */
function dialog(total = 15500) {
  let amount: Amount = FOLLOWS_TOTAL;
  const shown: (Asked<Holder[]> | null)[] = [];
  const added: [string[], string][] = [];
  const said: string[] = [];
  const answers = new AmountAnswers({
    mark: async () => {},
    tail: () => undefined,
    resetTail: () => {},
    holders: async (code) => CODES[code] ?? [],
    now: () => ({ open: true, amount, total }),
    show: (asked) => shown.push(asked),
    setAmount: (next) => (amount = next),
    add: (holders, code) => added.push([holders.map((h) => h.product.name), code]),
    notFound: (code) => said.push(code),
    failed: () => said.push("failed"),
  });
  const type = (text: string) => answers.typed(amount, amount.typed ? amount.text : String(total), text);
  const enter = () => answers.read(CASH, amount);
  return { answers, type, enter, added, said, shown, amount: () => amount, asked: () => answers.asked };
}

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
