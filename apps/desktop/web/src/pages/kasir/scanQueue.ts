// The till's scans, looked up one after another in the order they were typed, whatever the
// server's speed: a code waits its turn, and one the server could not be reached for is tried
// again until it answers, so no scan is lost and none overtakes another. A text typed into the
// payment's amount is read in its turn among them (`read`). A seal marks where a cart ends (a
// sale, a parking): the scans before it go into that cart, and those after it wait until the
// seal is released, then go into the next. No React here.
import { ApiError } from "../../api/client";
import type { ProbeVerdict } from "./burst";

export const RETRY_FIRST_MS = 250;
export const RETRY_MAX_MS = 2000;

/**
 * Nothing answered, or the server was busy or restarting: worth asking again. A failed disk is
 * not: it stays until the program is closed, and its text says so.
 */
export const retryable = (error: unknown) =>
  error instanceof ApiError && [0, 502, 503, 504].includes(error.status) && error.storage !== "refused";

export interface QueueState {
  /** Codes not yet in the cart, the one being looked up among them (those behind a seal too). */
  waiting: number;
  /** Of them, the codes behind a seal: the next cart's. */
  held: number;
  /** The code at the head could not reach the server and is being tried again. */
  stalled: boolean;
}

export interface ScanWork {
  /**
   * Looks the code up and puts it into the cart; false when it did not (not found, said by the
   * work itself, or its unit choice closed); throws when a request failed. `probe`: the text may
   * have been typed: only a product's exact barcode or code counts, and nothing is said when it
   * is none. `current()` turns false once the queue was cleared: nothing may be added then.
   */
  take(code: string, current: () => boolean, probe: boolean): Promise<boolean>;
  /** A code that failed for good (a refusal, not a lost connection). */
  failed(code: string, error: unknown): void;
  changed(state: QueueState): void;
}

/** The end of a cart in the queue. */
export interface Seal {
  /**
   * Resolves once every code before the seal is in the cart or refused, with how many of them
   * did not go in; a seal already reached answers at once, counting nothing again.
   */
  reached(): Promise<number>;
  /** The codes behind it go on, into the cart of then. */
  release(): void;
  /** Codes behind it, waiting for the release. */
  readonly held: number;
}

/** A request made in a read's turn: asked again while the server cannot be reached; throws a refusal's error. */
export type Ask = <T>(request: () => Promise<T>) => Promise<T>;

/**
 * Work in a read's turn; `current()` turns false once the queue was cleared (a read dropped
 * before its turn runs with it false at once, its `ask` refusing).
 */
export type ReadWork = (ask: Ask, current: () => boolean) => Promise<void>;

type Entry =
  | { kind: "code"; code: string; probe?: (verdict: ProbeVerdict) => void; tail?: string }
  | { kind: "read"; run: ReadWork; started?: boolean }
  | { kind: "work"; run: () => void }
  | { kind: "seal"; seal: SealEntry };

// What stands for a scan in the counts: a code, or a typed text being read.
const scanLike = (e: Entry) => e.kind === "code" || e.kind === "read";

class SealEntry implements Seal {
  /** The queue's count of codes that did not go in, when the seal was pushed. */
  missedBefore = 0;
  private done = false;
  private answered = false;
  private arrived: (missed: number) => void = () => {};
  readonly arrival = new Promise<number>((resolve) => (this.arrived = resolve));
  private freed: () => void = () => {};
  readonly freedom = new Promise<void>((resolve) => (this.freed = resolve));
  released = false;

  constructor(private readonly queue: ScanQueue) {}

  get held(): number {
    return this.queue.behind(this);
  }

  /** The codes before it are all in the cart or refused. */
  get isReached(): boolean {
    return this.done;
  }

  reach(missed = 0) {
    this.done = true;
    this.arrived(missed);
  }

  reached(): Promise<number> {
    if (this.answered) return Promise.resolve(0);
    this.answered = true;
    return this.arrival;
  }

  release() {
    if (this.released) return;
    this.released = true;
    // Released before its turn: the codes before it simply go on.
    if (!this.done) this.reach();
    this.freed();
    this.queue.wake();
  }
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export class ScanQueue {
  private entries: Entry[] = [];
  private running = false;
  private stalled = false;
  private era = 0;
  // Codes that did not go into the cart, ever: a seal counts those after it was pushed.
  private missed = 0;
  private idlers: (() => void)[] = [];
  // Wakes a drain waiting at a seal: a read came in front of it.
  private ahead: (() => void) | null = null;

  constructor(
    private readonly work: ScanWork,
    private readonly wait: (ms: number) => Promise<void> = sleep,
  ) {}

  /** Codes not yet in the cart, and typed texts not yet read. */
  get waiting(): number {
    return this.entries.filter(scanLike).length;
  }

  push(code: string): void {
    this.enqueue({ kind: "code", code });
  }

  /**
   * A run that may have been typed: "product" once it is in the cart, else "tail" once `tail` is,
   * "typed" when neither is a code. Both are tried in the run's turn.
   */
  probe(code: string, tail?: string): Promise<ProbeVerdict> {
    return new Promise((resolve) => this.enqueue({ kind: "code", code, probe: resolve, tail }));
  }

  /**
   * A text typed into the payment's amount, read in its turn, its requests tried again while the
   * server cannot be reached: after the scans of the cart at hand (those before the first seal, as
   * `mark` waits for) and the texts typed before it; never held back by a seal.
   */
  read(run: ReadWork): void {
    const at = this.entries.findIndex((e) => e.kind === "seal");
    this.entries.splice(at < 0 ? this.entries.length : at, 0, { kind: "read", run });
    this.report();
    // A drain waiting at a seal that was reached takes it first.
    this.ahead?.();
    if (!this.running) void this.drain();
  }

  /** A product added by hand: at once, unless a seal holds the queue, then after it in order. */
  add(run: () => void): void {
    if (this.entries.some((e) => e.kind === "seal")) this.enqueue({ kind: "work", run });
    else run();
  }

  /** Ends the cart here. */
  seal(): Seal {
    const seal = new SealEntry(this);
    seal.missedBefore = this.missed;
    this.enqueue({ kind: "seal", seal });
    return seal;
  }

  /**
   * Resolves once the codes of the cart at hand are in it (those pushed so far, or those before
   * the seal that ends it); holds nothing back.
   */
  async mark(): Promise<void> {
    const first = this.entries.find((e): e is Extract<Entry, { kind: "seal" }> => e.kind === "seal");
    if (first) {
      await first.seal.arrival;
      return;
    }
    const seal = this.seal();
    await seal.reached();
    seal.release();
  }

  /** Drops the codes of the cart at hand (those before the first seal); one under way adds nothing. */
  clear(): void {
    this.era++;
    const at = this.entries.findIndex((e) => e.kind === "seal");
    const dropped = at < 0 ? this.entries : this.entries.slice(0, at);
    this.entries = at < 0 ? [] : this.entries.slice(at);
    for (const e of dropped) {
      if (e.kind === "code") e.probe?.("dropped");
      else if (e.kind === "read" && !e.started) void e.run(() => Promise.reject(new Error("dropped")), () => false).catch(() => undefined);
    }
    this.stalled = false;
    this.report();
    this.wake();
  }

  /** Resolves once nothing waits (every code in the cart or refused, every seal released). */
  idle(): Promise<void> {
    if (!this.running && !this.entries.length) return Promise.resolve();
    return new Promise((resolve) => this.idlers.push(resolve));
  }

  /** @internal Codes behind `seal`. */
  behind(seal: SealEntry): number {
    const at = this.entries.findIndex((e) => e.kind === "seal" && e.seal === seal);
    return at < 0 ? 0 : this.entries.slice(at + 1).filter((e) => e.kind === "code").length;
  }

  /** @internal */
  wake(): void {
    this.entries = this.entries.filter((e) => !(e.kind === "seal" && e.seal.released && e !== this.entries[0]));
    if (!this.running) void this.drain();
  }

  private enqueue(entry: Entry) {
    this.entries.push(entry);
    this.report();
    if (!this.running) void this.drain();
  }

  private async drain() {
    this.running = true;
    while (this.entries.length) {
      const head = this.entries[0];
      if (head.kind === "seal") {
        if (!head.seal.isReached) {
          head.seal.reach(this.missed - head.seal.missedBefore);
          this.report();
        }
        await Promise.race([head.seal.freedom, new Promise<void>((resolve) => (this.ahead = resolve))]);
        this.ahead = null;
        if (head.seal.released && this.entries[0] === head) {
          this.entries.shift();
          this.report();
        }
        continue;
      }
      if (head.kind === "work") {
        this.entries.shift();
        head.run();
        continue;
      }
      const era = this.era;
      const current = () => era === this.era;
      if (head.kind === "read") {
        head.started = true;
        // The work says its own failures.
        await head.run((request) => this.attempt(request, current), current).catch(() => undefined);
        if (current()) this.entries.shift();
        this.stalled = false;
        this.report();
        continue;
      }
      let took: ProbeVerdict = (await this.takeOne(head.code, current, !!head.probe)) ? "product" : "typed";
      if (took === "typed" && head.tail && current() && (await this.takeOne(head.tail, current, true))) took = "tail";
      // A clear meanwhile took the code out of the list; what is in it now came after.
      if (current()) {
        this.entries.shift();
        if (head.probe) head.probe(took);
        else if (took === "typed") this.missed++;
      }
      this.stalled = false;
      this.report();
    }
    this.running = false;
    this.report();
    const idlers = this.idlers;
    this.idlers = [];
    for (const resolve of idlers) resolve();
  }

  private async takeOne(code: string, current: () => boolean, probe: boolean): Promise<boolean> {
    try {
      return await this.attempt(() => this.work.take(code, current, probe), current);
    } catch (error) {
      // A probe that cannot be answered is taken as typed: the field's own checks follow.
      if (current() && !probe) this.work.failed(code, error);
      return false;
    }
  }

  /** Asks until answered while the server cannot be reached; a refusal, or a clear meanwhile, throws. */
  private async attempt<T>(request: () => Promise<T>, current: () => boolean): Promise<T> {
    for (let delay = RETRY_FIRST_MS; ; delay = Math.min(delay * 2, RETRY_MAX_MS)) {
      try {
        return await request();
      } catch (error) {
        if (!current() || !retryable(error)) throw error;
        if (!this.stalled) {
          this.stalled = true;
          this.report();
        }
        await this.wait(delay);
        if (!current()) throw error;
      }
    }
  }

  private report() {
    const at = this.entries.findIndex((e) => e.kind === "seal");
    const held = at < 0 ? 0 : this.entries.slice(at + 1).filter((e) => e.kind === "code").length;
    this.work.changed({ waiting: this.waiting, held, stalled: this.stalled });
  }
}
