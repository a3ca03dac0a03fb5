// The till's answers to a text typed into the payment's amount, once Enter or a scanner's Tab
// ends it (typed.ts says what the text is): the amount paid goes on to the sale; a product's code
// joins the cart and the amount goes back to what it was before the code; a text both could be is
// asked, and the cashier's answer is taken; a code not found is said; an amount short of the sale
// that is also a product's code says so beside the shortfall. Each text is read once, as it stands
// once the scans before it are in the cart. No React here.
import type { Holder } from "./codes";
import { FOLLOWS_TOTAL, type Amount, type PaymentMethod } from "./payment";
import { whatWasTyped, type Asked, type Kept } from "./typed";

export interface AnswerWork {
  /** Resolves once the scans typed before the key are in the cart. */
  mark(): Promise<void>;
  /** The fast stretch at the end of the text (a code scanned after the cashier's keys). */
  tail(text: string): string | undefined;
  /** Forgets the keys' times (the field's text was replaced). */
  resetTail(): void;
  /** The products and units whose code `code` is; none when it is no product's. */
  holders(code: string): Promise<Holder[]>;
  /** The payment dialog as it is now. */
  now(): { open: boolean; amount: Amount; total: number };
  /** The question (or the note beside a short amount) to show; null: none. */
  show(asked: Asked<Holder[]> | null): void;
  setAmount(amount: Amount): void;
  /** The code's products into the cart (the cashier picks among several). */
  add(holders: Holder[], code: string): void;
  notFound(code: string): void;
  failed(text: string, error: unknown): void;
}

export class AmountAnswers {
  /** The text already read as the amount (or given by the dialog itself): not asked about again. */
  private decided: string | null = null;
  private deciding = false;
  private question: Asked<Holder[]> | null = null;
  // What the field goes back to when a code typed over it was a product's.
  private before: Amount = FOLLOWS_TOTAL;

  constructor(private readonly work: AnswerWork) {}

  get asked(): Asked<Holder[]> | null {
    return this.question;
  }

  /** The dialog opens (or its method sets the amount): `given` is nobody's typing. */
  opened(given: string | null): void {
    this.decided = given;
    this.work.resetTail();
    this.ask(null);
  }

  /** The amount the dialog itself set on choosing a method. */
  given(text: string): void {
    this.decided = text;
  }

  /** The sale is over: nothing typed is pending. */
  done(): void {
    this.decided = null;
    this.ask(null);
  }

  /** The cashier typed: `was` is the amount before the key, `text` the field's text now. */
  typed(was: Amount, wasText: string, text: string): void {
    if (!(was.typed && wasText !== "" && text.startsWith(wasText))) this.before = was;
    this.work.setAmount({ typed: true, text });
    this.ask(null);
  }

  /** Escape: the question goes, the text stays unread. */
  dismiss(): boolean {
    if (!this.question) return false;
    this.ask(null);
    return true;
  }

  /** A text the cashier typed, not yet read as the amount. */
  unread(now: Amount): now is Extract<Amount, { typed: true }> {
    return now.typed && now.text.trim() !== "" && this.decided !== now.text;
  }

  /**
   * What the amount typed is, once the scans before it are in the cart: true when it is the
   * amount paid; otherwise what it was is done (a product joins the cart, a code not found is
   * said) or asked, and nothing is paid.
   */
  async read(method: PaymentMethod, now: Amount): Promise<boolean> {
    if (!this.unread(now)) return true;
    const text = now.text;
    // The question's Enter: the cashier says it is the amount.
    if (this.question?.text === text) {
      this.decided = text;
      if (this.question.typed.kind === "ask") this.ask(null);
      return true;
    }
    if (this.deciding) return false;
    this.deciding = true;
    try {
      await this.work.mark();
      const tail = this.work.tail(text);
      const [whole, ofTail] = await Promise.all([this.work.holders(text.trim()), tail ? this.work.holders(tail) : []]);
      const current = this.work.now();
      // Typed on meanwhile: the next Enter reads the new text.
      if (!current.open || !current.amount.typed || current.amount.text !== text) return false;
      const typed = whatWasTyped<Holder[]>({
        text,
        tail,
        product: whole.length ? whole : null,
        tailProduct: ofTail.length ? ofTail : null,
        total: current.total,
        method,
      });
      switch (typed.kind) {
        case "amount":
          this.decided = text;
          return true;
        case "alsoCode":
          // The amount, which the payment refuses; the cashier may mean the product instead.
          this.decided = text;
          this.ask({ text, typed });
          return true;
        case "ask":
          this.ask({ text, typed });
          return false;
        case "scan":
          this.work.add(typed.product, typed.code);
          this.keep(typed.kept);
          return false;
        case "unknown":
          this.work.notFound(typed.code);
          this.keep(typed.kept);
          return false;
      }
    } catch (error) {
      this.work.failed(text, error);
      return false;
    } finally {
      this.deciding = false;
    }
  }

  /** The question's other answer (+): the product joins the cart, the amount is what it was. */
  addAsked(): void {
    const asked = this.question;
    if (!asked) return;
    this.work.add(asked.typed.product, asked.typed.code);
    this.keep(asked.typed.kept);
  }

  private keep(kept: Kept) {
    this.work.setAmount("before" in kept ? this.before : { typed: true, text: kept.text });
    this.work.resetTail();
    this.ask(null);
  }

  private ask(asked: Asked<Holder[]> | null) {
    if (this.question === asked) return;
    this.question = asked;
    this.work.show(asked);
  }
}
