// A cart the cashier closed is the sale. F6, the payment's confirming Enter and parking seal the
// cart at the press: the scans already queued go into it, anything scanned after waits for the
// next cart. A sealed sale carries a key of its own (sent as Idempotency-Key) and is sent again
// with that key, whatever came between, until the server answers it: a lost connection or a busy
// server is tried again on its own, in front of the cashier, and an answer that the sale may be
// stored keeps the cart sealed with its key rather than taking it as sold or refused. Until the
// server has said whether the key holds a sale, the sealed cart and its key are kept by the page
// (keptSale.ts): a reload takes it up again. A sale is sent only as the cashier it belongs to
// (resend.ts): once someone else is at the till, or the server no longer takes the cashier's
// login, it waits, kept, for that cashier. No React here.
import { ApiError, isInDoubt } from "../../api/client";
import type { Settings } from "../../api/types";
import { taxBreakdown } from "../../lib/pricing";
import { cartSubtotal, linesToSend, type CartState } from "../../stores/cart";
import { goneText } from "./fresh";
import type { Cashier, KeptSale } from "./keptSale";
import type { Payment } from "./payment";
import { ownedBy } from "./resend";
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
  /** The cashier who made a sale that another user took over and sends. */
  taken_over_from?: string;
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
  | { inDoubt: string; refused?: string }
  /**
   * Trying again was stopped (to ask the server about the key), or the sale is not the logged-in
   * user's to send (another user at the till, a login the server no longer takes): the cart stays
   * sealed with its key, and the page keeps it for its cashier.
   */
  | { paused: true };

/** What the server says of a key when asked: the sale it holds, none (null), or it cannot say (throws). */
export type KeyLookup = (key: string) => Promise<SaleReply | null>;

export interface CheckoutWork {
  queue: ScanQueue;
  cart(): CartState;
  clearCart(): void;
  settings(): Settings | null;
  /** Sends the sale with its key; throws the API client's error. */
  post(body: SaleBody, key: string): Promise<SaleReply>;
  newKey(): string;
  /**
   * A sale stored: said in the same moment the cart is emptied, so one frame draws both.
   * `restored`: the sale was taken up again from the page's storage (a reload came between).
   */
  sold(reply: SaleReply, restored: boolean): void;
  changed(phase: Phase): void;
  wait?: (ms: number) => Promise<void>;
  /** Keeps a sealed sale across a reload (keptSale.ts); false when it could not. */
  keep?: (sale: KeptSale) => boolean;
  forget?: (key: string) => void;
  /** Told at once whether the page keeps the sealed sale (false: a reload before its answer loses it). */
  kept?: (kept: boolean) => void;
  /** Who is at the till now: a sale is sealed as theirs, and sent only while they are. */
  cashier?: () => Cashier | null;
}

// The keys this page is sending right now, whichever till screen sent them: a screen opened again
// meanwhile leaves such a sale to the request under way.
const sending = new Set<string>();
export const isSending = (key: string) => sending.has(key);

/** The cart's own data, apart from a store's operations. */
export const cartData = (cart: CartState): CartState =>
  structuredClone({ items: cart.items, discount: cart.discount, active: cart.active, customerId: cart.customerId, customerName: cart.customerName });

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
const failed = (error: unknown) => (error instanceof Error && error.message ? error.message : "Request failed");

interface Sealed extends KeptSale {
  /** Taken up again from the page's storage. */
  restored?: boolean;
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
  // Ends the wait before the next try, and the sale under way.
  private stopWaiting: (() => void) | null = null;
  private underWay: Promise<unknown> = Promise.resolve();
  private unkeptNow = false;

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

  /** The key of the sealed cart, when there is one. */
  get sealedKey(): string | null {
    return this.sealed?.key ?? null;
  }

  /** The page could not keep the sealed sale: a reload before its answer would lose it. */
  get unkept(): boolean {
    return this.unkeptNow;
  }

  /** The sealed sale was taken up again from the page's storage. */
  get restored(): boolean {
    return !!this.sealed?.restored;
  }

  /** The sealed sale is waiting to be tried again (the server could not be reached). */
  get retrying(): boolean {
    return this.phase === "retrying";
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
    const done = this.selling(pay, goOn);
    this.underWay = done.catch(() => undefined);
    return done;
  }

  private async selling(
    pay: (cart: CartState, total: number) => Extract<Payment, { payment_method: string }> | null,
    goOn: (cart: CartState) => Promise<boolean>,
  ): Promise<SaleOutcome | { missed: true } | { gone: string } | null> {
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
      const cashier = this.work.cashier?.() ?? undefined;
      this.sealed = { key: this.work.newKey(), body: saleBody(cart, payment, total), settings, cart: cartData(cart), at: Date.now(), ...(cashier ? { cashier } : {}) };
      this.keepSealed(this.sealed);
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
    this.unseal();
    this.release();
    this.show("idle");
    return true;
  }

  /**
   * Takes up a sale kept by the page (its cart already shown); the next `sell` sends it again
   * with its key. False while another sale is sealed or under way.
   */
  restore(kept: KeptSale): boolean {
    if (this.working || this.sealed) return false;
    this.seal ??= this.work.queue.seal();
    this.sealed = { ...structuredClone(kept), restored: true };
    this.keepSealed(this.sealed);
    this.show(kept.inDoubt ? "inDoubt" : "idle");
    return true;
  }

  /** Writes the sealed sale to the page's storage and says at once whether it could. */
  private keepSealed(sealed: Sealed) {
    const { restored: _restored, ...entry } = sealed;
    this.setUnkept(!(this.work.keep?.(entry) ?? true));
  }

  private setUnkept(unkept: boolean) {
    if (this.unkeptNow === unkept) return;
    this.unkeptNow = unkept;
    this.work.kept?.(!unkept);
  }

  /**
   * Emptying a sealed cart: the server is asked first whether its key holds a sale. Held, it is
   * that sale (told as sold); otherwise `confirm` is asked, knowing whether the server said it
   * holds none (true) or could not say (false), and only a yes empties the cart. A wait before
   * the next try is stopped for it; a request under way is waited for. "kept" when the cart stays.
   */
  async drop(look: KeyLookup, confirm: (none: boolean) => boolean): Promise<{ sold: SaleReply } | "dropped" | "kept" | null> {
    if (!this.sealed) return null;
    if (this.working) {
      if (!this.stopWaiting) return null;
      this.stopWaiting();
      await this.underWay;
    }
    const sealed = this.sealed;
    if (!sealed || this.working) return null;
    this.working = true;
    try {
      // Undefined: the server could not say.
      const held = await look(sealed.key).catch(() => undefined);
      if (held) {
        this.work.sold(held, !!sealed.restored);
        this.finish();
        return { sold: held };
      }
      if (!confirm(held === null)) return "kept";
    } finally {
      this.working = false;
    }
    this.clear();
    return "dropped";
  }

  private async send(sealed: Sealed): Promise<SaleOutcome> {
    for (let delay = RETRY_FIRST_MS; ; delay = Math.min(delay * 2, RETRY_MAX_MS)) {
      // Someone else at the till now: the sale waits for its cashier (or for being taken over).
      if (this.work.cashier && !ownedBy(sealed, this.work.cashier())) return { paused: true };
      this.show("sending");
      sending.add(sealed.key);
      try {
        const reply = await this.work.post(sealed.body, sealed.key);
        this.work.sold(reply, !!sealed.restored);
        this.finish();
        return { sold: reply };
      } catch (error) {
        if (isInDoubt(error)) {
          sealed.inDoubt = error.message;
          this.keepSealed(sealed);
          return { inDoubt: error.message };
        }
        // The server no longer takes the cashier's login (it logs the page out): nothing of the
        // sale was read; it waits, kept, for the cashier's next login.
        if (error instanceof ApiError && error.status === 401) return { paused: true };
        if (retryable(error)) {
          this.show("retrying", true);
          if (await this.waitOrStop(delay)) return { paused: true };
          continue;
        }
        // The server looks the key up before it refuses: a refusal (4xx) says no sale holds it. A
        // failure of its own (5xx) says nothing of an earlier try.
        if (sealed.inDoubt && !(error instanceof ApiError && error.status >= 400 && error.status < 500)) {
          return { inDoubt: sealed.inDoubt, refused: failed(error) };
        }
        if (error instanceof ApiError && error.status === 409) return this.reopen({ conflict: error.body, settings: sealed.settings });
        return this.reopen({ refused: failed(error) });
      } finally {
        sending.delete(sealed.key);
      }
    }
  }

  /** Waits before the next try; true when `drop` stopped the wait. */
  private waitOrStop(ms: number): Promise<boolean> {
    const wait = this.work.wait ?? sleep;
    return new Promise<boolean>((resolve) => {
      this.stopWaiting = () => resolve(true);
      void wait(ms).then(() => resolve(false));
    }).finally(() => (this.stopWaiting = null));
  }

  /** The cart is gone (sold, parked): the next cart's scans go on into the empty one. */
  private finish() {
    this.unseal();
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
    this.unseal();
    if (this.seal && this.seal.held === 0) this.release();
    return result;
  }

  /** The sealed sale is over, whichever way: the page keeps it no longer. */
  private unseal() {
    if (this.sealed) this.work.forget?.(this.sealed.key);
    this.sealed = null;
    this.setUnkept(false);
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
