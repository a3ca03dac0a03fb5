// The till's answers to a text typed into the payment's amount, once Enter or a scanner's Tab
// ends it (typed.ts says what the text is): the amount paid goes on to the sale; a product's code
// joins the cart and the amount goes back to what it was before the code; a text both could be is
// asked, and the cashier's answer is taken; a code not found is said; an amount short of the sale
// that is also a product's code says so beside the shortfall. Each ended run of keys is read once,
// as its own text, in its turn among the scans (a scanner sends its next code while the one before
// is still being looked up): the keys typed after an end whose text is still being read are a run
// of their own, and a text that was read and stays is selected, so the next key begins another.
// No React here.
import type { Holder } from "./codes";
import { FOLLOWS_TOTAL, type Amount, type PaymentMethod } from "./payment";
import type { Ask, ReadWork } from "./scanQueue";
import { whatWasTyped, type Asked, type Kept } from "./typed";

export interface AnswerWork {
  /** Runs `read` in its turn among the scans: after those typed before it (ScanQueue.read). */
  turn(read: ReadWork): void;
  /** The fast stretch at the end of the text (a code scanned after the cashier's keys). */
  tail(text: string): string | undefined;
  /** Forgets the keys' times (a run ended, or the field's text was replaced). */
  resetTail(): void;
  /** The products and units whose code `code` is; none when it is no product's. */
  holders(code: string): Promise<Holder[]>;
  /** The payment dialog as it is now. */
  now(): { open: boolean; amount: Amount; total: number };
  /** The question (or the note beside a short amount) to show; null: none. */
  show(asked: Asked<Holder[]> | null): void;
  /** The field's text, in the field before the next key comes. */
  setAmount(amount: Amount): void;
  /** Selects the field's text (when it has the focus): the next key replaces it. */
  select(): void;
  /** The code's products into the cart (the cashier picks among several). */
  add(holders: Holder[], code: string): void;
  notFound(code: string): void;
  failed(text: string, error: unknown): void;
}

/** A run of keys ended by Enter or Tab, waiting to be read. */
interface Run {
  text: string;
  tail?: string;
  method: PaymentMethod;
  /** The field's state it was ended in (AmountAnswers.era). */
  era: number;
}

/** What the field goes back to when a text after it is taken out. */
interface Head {
  amount: Amount;
  /** Its text in the field (none for an amount the run typed over). */
  text: string;
  /** A text already read: shown selected. */
  read: boolean;
}

const NO_HEAD: Head = { amount: FOLLOWS_TOTAL, text: "", read: false };

export class AmountAnswers {
  /** The text already read as the amount (or given by the dialog itself): not asked about again. */
  private decided: string | null = null;
  private question: Asked<Holder[]> | null = null;
  // What the field goes back to when the asked text is taken out (+).
  private questionHead: Head = NO_HEAD;
  // What the field goes back to when a code typed over it was a product's.
  private before: Head = NO_HEAD;
  // The field is the head's text, the runs ended and not yet read, then the keys since the last
  // end; while `split` those keys are a run of their own.
  private head: Head = NO_HEAD;
  private runs: Run[] = [];
  private split = false;
  // Counts the times the field's runs were let go (the cashier changed their text, the dialog set
  // it): a run of an earlier era has no place in the field any more.
  private era = 0;

  constructor(private readonly work: AnswerWork) {}

  get asked(): Asked<Holder[]> | null {
    return this.question;
  }

  /** The dialog opens (or its method sets the amount): `given` is nobody's typing. */
  opened(given: string | null): void {
    this.decided = given;
    this.work.resetTail();
    this.letGo();
    this.ask(null);
  }

  /** The amount the dialog itself set on choosing a method. */
  given(text: string): void {
    this.decided = text;
    this.letGo();
  }

  /** The sale is over: nothing typed is pending. */
  done(): void {
    this.decided = null;
    this.letGo();
    this.ask(null);
  }

  /** The cashier typed: `was` is the amount before the key, `text` the field's text now. */
  typed(was: Amount, wasText: string, text: string): void {
    // A change of a text still being read: the cashier's, read whole at the next end.
    if (this.split && !text.startsWith(this.prefix())) this.letGo();
    if (!(was.typed && wasText !== "" && text.startsWith(wasText))) this.before = { amount: was, text: "", read: this.isReadHead(was) };
    this.work.setAmount({ typed: true, text });
    // The keys of a run of their own leave a question about the text before them.
    if (!this.split) this.ask(null);
  }

  /** Escape: the question goes, the text stays unread. */
  dismiss(): boolean {
    if (!this.question) return false;
    this.ask(null);
    return true;
  }

  /** A text the cashier typed, not yet read as the amount (or a run still being read). */
  unread(now: Amount): now is Extract<Amount, { typed: true }> {
    if (!now.typed) return false;
    if (this.runs.length) return true;
    if (this.split && now.text.slice(this.head.text.length).trim() !== "") return true;
    return now.text.trim() !== "" && this.decided !== now.text;
  }

  /**
   * Enter or Tab (or a confirming button) ends the keys typed: true when they are the amount paid,
   * once read in their turn; otherwise what they were is done (a product joins the cart, a code
   * not found is said) or asked, and nothing is paid. An end with nothing typed since the last
   * while a text is still being read does nothing.
   */
  read(method: PaymentMethod, now: Amount): Promise<boolean> {
    const text = now.typed ? now.text : "";
    if (this.split && !text.startsWith(this.prefix())) this.letGo();
    const live = this.split ? text.slice(this.prefix().length) : text;
    if (this.split && live.trim() === "") {
      if (this.runs.length) return Promise.resolve(false);
      this.split = false;
    }
    if (!this.split) {
      if (!this.unread(now)) return Promise.resolve(true);
      // The question's Enter: the cashier says it is the amount.
      if (this.question?.text === text) {
        this.decided = text;
        if (this.question.typed.kind === "ask") this.ask(null);
        return Promise.resolve(true);
      }
      this.head = this.before;
    }
    const run: Run = { text: live, tail: this.work.tail(live), method, era: this.era };
    // The next keys are timed from here: a tail never reaches into the run before.
    this.work.resetTail();
    this.runs.push(run);
    this.split = true;
    return new Promise((resolve) => this.work.turn(async (ask, current) => resolve(await this.answer(run, ask, current))));
  }

  /** The question's other answer (+): the product joins the cart, the amount is what it was. */
  addAsked(): void {
    const asked = this.question;
    if (!asked) return;
    this.work.add(asked.typed.product, asked.typed.code);
    const now = this.work.now().amount;
    if (now.typed && this.head.text === asked.text && now.text.startsWith(asked.text)) {
      // Keys typed after the asked text stay, as the run they are.
      this.head = this.questionHead;
      this.takeOut(asked.typed.kept, now.text.slice(asked.text.length));
    } else {
      this.work.setAmount("before" in asked.typed.kept ? this.before.amount : { typed: true, text: asked.typed.kept.text });
      this.work.resetTail();
    }
    this.ask(null);
  }

  /** A run in its turn, once the scans before it are in the cart: what it was. */
  private async answer(run: Run, ask: Ask, current: () => boolean): Promise<boolean> {
    let whole: Holder[];
    let ofTail: Holder[];
    try {
      [whole, ofTail] = await ask(() => Promise.all([this.work.holders(run.text.trim()), run.tail ? this.work.holders(run.tail) : Promise.resolve([])]));
    } catch (error) {
      // Dropped with the cart's scans: nothing is said of it.
      if (!current()) return this.drop(run);
      this.work.failed(run.text, error);
      // Its text stays in the field, unread: the next Enter on it asks again.
      const rest = this.restAfter(run);
      if (rest === null) return this.drop(run);
      this.stays(run, rest);
      return false;
    }
    if (!current()) return this.drop(run);
    const now = this.work.now();
    const typed = whatWasTyped<Holder[]>({
      text: run.text,
      tail: run.tail,
      product: whole.length ? whole : null,
      tailProduct: ofTail.length ? ofTail : null,
      total: now.total,
      method: run.method,
    });
    const rest = this.restAfter(run);
    if (rest === null) {
      // The field holds another text now (the cashier changed it, the dialog closed): a code that
      // could not be the cash is still in the cart, a code not found still said.
      if (typed.kind === "scan") this.work.add(typed.product, typed.code);
      if (typed.kind === "unknown") this.work.notFound(typed.code);
      return this.drop(run);
    }
    const head = this.head;
    switch (typed.kind) {
      case "amount":
        this.decided = run.text;
        this.ask(null);
        this.stays(run, rest);
        // Keys typed after its Enter: nothing is paid on a text the cashier has not seen whole.
        return rest === "";
      case "alsoCode":
        // The amount, which the payment refuses; the cashier may mean the product instead.
        this.decided = run.text;
        this.stays(run, rest);
        this.ask({ text: run.text, typed }, head);
        return rest === "";
      case "ask":
        this.stays(run, rest);
        this.ask({ text: run.text, typed }, head);
        return false;
      case "scan":
        this.work.add(typed.product, typed.code);
        this.takeOut(typed.kept, rest);
        return false;
      case "unknown":
        this.work.notFound(typed.code);
        this.takeOut(typed.kept, rest);
        return false;
    }
  }

  /** The field's text after the run, the run first in the field; null when the field no longer holds it. */
  private restAfter(run: Run): string | null {
    const now = this.work.now();
    const at = this.head.text + run.text;
    if (run.era !== this.era || this.runs[0] !== run || !now.open || !now.amount.typed || !now.amount.text.startsWith(at)) return null;
    this.runs.shift();
    return now.amount.text.slice(at.length);
  }

  private drop(run: Run): false {
    if (run.era === this.era) this.letGo();
    return false;
  }

  /** The run's text stays in the field, read: what is typed after it follows. */
  private stays(run: Run, rest: string) {
    this.head = { amount: { typed: true, text: run.text }, text: run.text, read: true };
    this.show(rest);
  }

  /** The run's code is out of the field: it goes back to the head (and the keys before a code's tail). */
  private takeOut(kept: Kept, rest: string) {
    if (!("before" in kept)) {
      const text = this.head.text + kept.text;
      this.head = { amount: { typed: true, text }, text, read: false };
    }
    this.show(rest);
  }

  private show(rest: string) {
    this.split = rest !== "";
    this.work.setAmount(this.split ? { typed: true, text: this.head.text + rest } : this.head.amount);
    if (!this.split && this.head.read) this.work.select();
  }

  /** The field shows the head's text as read, alone. */
  private isReadHead(amount: Amount): boolean {
    const head = this.head.amount;
    return this.head.read && !this.split && amount.typed && head.typed && amount.text === head.text;
  }

  private prefix(): string {
    return this.head.text + this.runs.map((r) => r.text).join("");
  }

  /** The runs waiting have no place in the field any more; each is still read in its turn. */
  private letGo() {
    this.era++;
    this.runs = [];
    this.split = false;
    this.head = NO_HEAD;
  }

  private ask(asked: Asked<Holder[]> | null, head: Head = NO_HEAD) {
    this.questionHead = head;
    if (this.question === asked) return;
    this.question = asked;
    this.work.show(asked);
  }
}
