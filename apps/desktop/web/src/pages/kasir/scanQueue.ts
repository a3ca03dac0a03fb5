// The till's scans, looked up one after another in the order they were typed, whatever the
// server's speed: a code waits its turn, and one the server could not be reached for is tried
// again until it answers, so no scan is lost and none overtakes another. No React here.
import { ApiError, STORAGE_FAILED_TEXT } from "../../api/client";

export const RETRY_FIRST_MS = 250;
export const RETRY_MAX_MS = 2000;

/**
 * Nothing answered, or the server was busy or restarting: worth asking again. A failed disk is
 * not: it stays until the program is closed, and its text says so.
 */
export const retryable = (error: unknown) =>
  error instanceof ApiError && [0, 502, 503, 504].includes(error.status) && error.message !== STORAGE_FAILED_TEXT;

export interface QueueState {
  /** Codes not yet in the cart, the one being looked up among them. */
  waiting: number;
  /** The code at the head could not reach the server and is being tried again. */
  stalled: boolean;
}

export interface ScanWork {
  /**
   * Looks the code up and puts it into the cart, or says it is not there; throws when a request
   * failed. `current()` turns false once the queue was cleared: nothing may be added then.
   */
  take(code: string, current: () => boolean): Promise<void>;
  /** A code that failed for good (a refusal, not a lost connection). */
  failed(code: string, error: unknown): void;
  changed(state: QueueState): void;
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export class ScanQueue {
  private codes: string[] = [];
  private running = false;
  private stalled = false;
  private era = 0;
  private idlers: (() => void)[] = [];
  private gate: Promise<void> | null = null;

  constructor(
    private readonly work: ScanWork,
    private readonly wait: (ms: number) => Promise<void> = sleep,
  ) {}

  get waiting(): number {
    return this.codes.length;
  }

  push(code: string): void {
    this.codes.push(code);
    this.report();
    if (!this.running) void this.drain();
  }

  /** Drops every waiting code; one being looked up adds nothing. */
  clear(): void {
    this.era++;
    this.codes = [];
    this.stalled = false;
    this.report();
    this.wake();
  }

  /** Resolves once every code pushed so far is in the cart (or refused), or the queue was cleared. */
  idle(): Promise<void> {
    if (!this.running && !this.codes.length) return Promise.resolve();
    return new Promise((resolve) => this.idlers.push(resolve));
  }

  /**
   * Runs `work` once every code pushed so far is in the cart; codes pushed meanwhile wait until
   * it has ended (a sale, a parking: the next scans go into the next cart).
   */
  async exclusive<T>(work: () => Promise<T>): Promise<T> {
    await this.idle();
    let open = () => {};
    this.gate = new Promise<void>((resolve) => (open = resolve));
    try {
      return await work();
    } finally {
      this.gate = null;
      open();
    }
  }

  private async drain() {
    this.running = true;
    while (this.codes.length) {
      if (this.gate) await this.gate;
      if (!this.codes.length) break;
      const era = this.era;
      const current = () => era === this.era;
      await this.takeOne(this.codes[0], current);
      // A clear meanwhile emptied the list; what is in it now came after.
      if (current()) this.codes.shift();
      this.stalled = false;
      this.report();
    }
    this.running = false;
    this.wake();
  }

  private async takeOne(code: string, current: () => boolean) {
    for (let delay = RETRY_FIRST_MS; ; delay = Math.min(delay * 2, RETRY_MAX_MS)) {
      try {
        await this.work.take(code, current);
        return;
      } catch (error) {
        if (!current()) return;
        if (!retryable(error)) {
          this.work.failed(code, error);
          return;
        }
        if (!this.stalled) {
          this.stalled = true;
          this.report();
        }
        await this.wait(delay);
        if (!current()) return;
      }
    }
  }

  private report() {
    this.work.changed({ waiting: this.codes.length, stalled: this.stalled });
  }

  private wake() {
    const idlers = this.idlers;
    this.idlers = [];
    for (const resolve of idlers) resolve();
  }
}
