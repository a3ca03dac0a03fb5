// A cart the cashier closed is the sale. F6, the payment's confirming Enter and parking seal the
// cart at the press: the scans already queued go into it, anything scanned after waits for the
// next cart. A sealed sale carries a key of its own (sent as Idempotency-Key) and is sent again
// with that key, whatever came between, until the server answers it: a lost connection or a busy
// server is tried again on its own, in front of the cashier, and an answer that the sale may be
// stored keeps the cart sealed with its key rather than taking it as sold or refused. No React here.
import { ApiError, isInDoubt } from "../../api/client";
import type { Settings } from "../../api/types";
import { taxBreakdown } from "../../lib/pricing";
import { cartSubtotal, linesToSend, type CartState } from "../../stores/cart";
import { goneText } from "./fresh";
import type { Payment } from "./payment";
import { retryable, RETRY_FIRST_MS, RETRY_MAX_MS, type ScanQueue, type Seal } from "./scanQueue";
import type { SaleReply } from "./types";

/** A scan before the seal did not go into the cart: the cart is not the one the cashier closed. */
export const MISSED_SCAN_TEXT = "Ada scan yang tidak masuk keranjang — periksa keranjang lalu bayar lagi";
/** The busy state is shown only for an answer slow in coming: a redraw before it leaves holds it up. */
export const SHOWN_AFTER_MS = 150;

/** The cart's figures under the given settings. */
export const cartFigures = (cart: Pick<CartState, "items" | "discount">, settings: Settings | null) =>
  taxBreakdown(cartSubtotal(cart.items), cart.discount, settings?.tax_enabled === true, settings?.tax_rate ?? 0);

export interface SaleBody {
  customer_id?: string;
  items: ReturnType<typeof linesToSend>;
  discount: number;
  payment_method: string;
  paid_amount: number;
  /** The total the till shows: the server stores the sale only at that total. */
  expected_total: number;
}

export function saleBody(cart: CartState, payment: Extract<Payment, { payment_method: string }>, total: number): SaleBody {
  return {
    ...(cart.customerId ? { customer_id: cart.customerId } : {}),
    items: linesToSend(cart.items),
    discount: cart.discount,
    ...payment,
    expected_total: total,
  };
}

/**
 * What the till is doing with a closed cart: waiting for the scans before the seal, sending,
 * trying again after the server could not be reached, or holding a sale that may be stored.
 */
export type Phase = "idle" | "sealing" | "sending" | "retrying" | "inDoubt";

export type SaleOutcome =
  | { sold: SaleReply }
  /** The server refused the cart's total or lines (409): its figures of now, and the settings the sale was worked out with. */
  | { conflict: unknown; settings: Settings | null }
  /** Nothing was stored. */
  | { refused: string }
  /** The sale may be stored: kept sealed with its key; `refused` when a later try was refused. */
  | { inDoubt: string; refused?: string };

export interface CheckoutWork {
  queue: ScanQueue;
  cart(): CartState;
  clearCart(): void;
  settings(): Settings | null;
  /** Sends the sale with its key; throws the API client's error. */
  post(body: SaleBody, key: string): Promise<SaleReply>;
  newKey(): string;
  /** A sale stored: said in the same moment the cart is emptied, so one frame draws both. */
  sold(reply: SaleReply): void;
  changed(phase: Phase): void;
  wait?: (ms: number) => Promise<void>;
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
const failed = (error: unknown) => (error instanceof Error && error.message ? error.message : "Request failed");

interface Sealed {
  key: string;
  body: SaleBody;
  settings: Settings | null;
  inDoubt?: string;
}

/**
 * One sale or parking at a time. `pay` gives the payment of the sealed cart at its total, or null
 * when none is sent (it says why itself); `goOn` asks the below-cost question.
 */
export class Checkout {
  private working = false;
  private sealed: Sealed | null = null;
  // The end of the cart at hand in the scan queue; it outlives a refusal while the next cart's
  // scans wait behind it.
  private seal: Seal | null = null;
  private phase: Phase = "idle";
  private shown: Phase = "idle";
  private timer: ReturnType<typeof setTimeout> | undefined;

  constructor(private readonly work: CheckoutWork) {}

  /** A sale, parking or taking back is under way. */
  get busy(): boolean {
    return this.working;
  }

  /** The cart may not change: it is being sold or parked, or its sale may be stored. */
  get frozen(): boolean {
    return this.working || this.sealed !== null;
  }

  get inDoubt(): string | null {
    return this.sealed?.inDoubt ?? null;
  }

  /** Adds by hand (a card, a unit button): into the cart at hand, or the next one while this one is sold. */
  add(run: () => void): void {
    if (this.working) this.work.queue.add(run);
    else if (!this.sealed) run();
  }

  /**
   * The sale of the cart at the press. Null when nothing was sent: the cart was empty, a scan
   * before the seal did not go in (`missed`), a line is gone, `pay` or `goOn` said no, or a sale
   * or parking is under way.
   */
  async sell(
    pay: (cart: CartState, total: number) => Extract<Payment, { payment_method: string }> | null,
    goOn: (cart: CartState) => Promise<boolean>,
  ): Promise<SaleOutcome | { missed: true } | { gone: string } | null> {
    if (this.working) return null;
    this.working = true;
    try {
      if (this.sealed) return await this.send(this.sealed);
      this.show("sealing");
      const seal = (this.seal ??= this.work.queue.seal());
      if (await seal.reached()) return this.reopen({ missed: true });
      const cart = this.work.cart();
      if (!cart.items.length) return this.reopen(null);
      const gone = goneText(cart.items);
      if (gone) return this.reopen({ gone });
      const settings = this.work.settings();
      const total = cartFigures(cart, settings).total;
      const payment = pay(cart, total);
      if (!payment || !(await goOn(cart))) return this.reopen(null);
      this.sealed = { key: this.work.newKey(), body: saleBody(cart, payment, total), settings };
      return await this.send(this.sealed);
    } finally {
      this.working = false;
      this.show(this.sealed ? "inDoubt" : "idle");
    }
  }

  /** Parks the cart at the press with `send`; its error text when the server refused it. */
  async park(send: (cart: CartState) => Promise<void>): Promise<"parked" | "empty" | { missed: true } | { refused: string } | null> {
    if (this.working || this.sealed) return null;
    this.working = true;
    try {
      const seal = (this.seal ??= this.work.queue.seal());
      if (await seal.reached()) return this.reopen({ missed: true });
      const cart = this.work.cart();
      if (!cart.items.length) return this.reopen("empty");
      try {
        await send(cart);
      } catch (error) {
        return this.reopen({ refused: failed(error) });
      }
      this.finish();
      return "parked";
    } finally {
      this.working = false;
    }
  }

  /**
   * A parked cart taken back: the scans before the press belong to the cart it replaces, those
   * after it to the cart taken back. `replace` asks and loads; true once the cart was replaced.
   */
  async takeBack(replace: () => Promise<boolean>): Promise<void> {
    if (this.working || this.sealed) return;
    this.working = true;
    try {
      const seal = (this.seal ??= this.work.queue.seal());
      await seal.reached();
      if (await replace()) this.release();
      else this.reopen(null);
    } finally {
      this.working = false;
    }
  }

  /** Empties the cart and drops its waiting scans (a sealed one too); false while it is being sold or parked. */
  clear(): boolean {
    if (this.working) return false;
    this.work.queue.clear();
    this.work.clearCart();
    this.sealed = null;
    this.release();
    this.show("idle");
    return true;
  }

  private async send(sealed: Sealed): Promise<SaleOutcome> {
    const wait = this.work.wait ?? sleep;
    for (let delay = RETRY_FIRST_MS; ; delay = Math.min(delay * 2, RETRY_MAX_MS)) {
      this.show("sending");
      try {
        const reply = await this.work.post(sealed.body, sealed.key);
        this.work.sold(reply);
        this.finish();
        return { sold: reply };
      } catch (error) {
        if (isInDoubt(error)) {
          sealed.inDoubt = error.message;
          return { inDoubt: error.message };
        }
        if (retryable(error)) {
          this.show("retrying", true);
          await wait(delay);
          continue;
        }
        // Once the sale may be stored, only an answer with it ends the doubt.
        if (sealed.inDoubt) return { inDoubt: sealed.inDoubt, refused: failed(error) };
        if (error instanceof ApiError && error.status === 409) return this.reopen({ conflict: error.body, settings: sealed.settings });
        return this.reopen({ refused: failed(error) });
      }
    }
  }

  /** The cart is gone (sold, parked): the next cart's scans go on into the empty one. */
  private finish() {
    this.sealed = null;
    this.work.clearCart();
    this.release();
  }

  private release() {
    this.seal?.release();
    this.seal = null;
  }

  /**
   * The cart goes back to the cashier. Scans made after the press that wait behind its seal are
   * the next customer's: they stay held until this cart is sold, parked or emptied.
   */
  private reopen<T>(result: T): T {
    this.sealed = null;
    if (this.seal && this.seal.held === 0) this.release();
    return result;
  }

  /** Reports a phase: a wait that ends soon is never drawn (`now`: at once). */
  private show(phase: Phase, now = false) {
    this.phase = phase;
    clearTimeout(this.timer);
    if (phase === "idle" || phase === "inDoubt" || now) return this.report();
    this.timer = setTimeout(() => this.report(), SHOWN_AFTER_MS);
  }

  private report() {
    if (this.shown === this.phase) return;
    this.shown = this.phase;
    this.work.changed(this.phase);
  }
}
