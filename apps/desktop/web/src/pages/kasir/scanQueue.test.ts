import { describe, expect, it } from "vitest";
import { ApiError, CONNECTION_TEXT, STORAGE_FAILED_TEXT, STORAGE_LOG_FAILED_TEXT } from "../../api/client";
import { retryable, ScanQueue, type QueueState } from "./scanQueue";

const lost = () => new ApiError("Tidak dapat terhubung ke server.", 0);
const tick = () => new Promise((r) => setTimeout(r, 5));

/**
 * A queue over a pretend server: `answer(code, attempt)` resolves after `delay(code)` ms or throws;
 * codes beginning with "x" are no product.
 */
function shop(answer: (code: string, attempt: number) => void = () => {}, delay: (code: string) => number = () => 0) {
  const cart: string[] = [];
  const failures: string[] = [];
  const states: QueueState[] = [];
  const attempts = new Map<string, number>();
  const waits: number[] = [];
  const queue = new ScanQueue(
    {
      async take(code, current) {
        const attempt = (attempts.get(code) ?? 0) + 1;
        attempts.set(code, attempt);
        await new Promise((r) => setTimeout(r, delay(code)));
        answer(code, attempt);
        if (code.startsWith("x")) return false;
        if (current()) cart.push(code);
        return true;
      },
      failed: (code, error) => failures.push(`${code}: ${(error as Error).message}`),
      changed: (state) => states.push(state),
    },
    async (ms) => {
      waits.push(ms);
    },
  );
  return { queue, cart, failures, states, attempts, waits };
}

describe("the scan queue", () => {
  it("takes codes in the order they came, the slow ones holding back the fast", async () => {
    const s = shop(
      () => {},
      (code) => (code === "1" ? 30 : code === "3" ? 15 : 0),
    );
    for (const code of ["1", "2", "3", "4"]) s.queue.push(code);
    expect(s.queue.waiting).toBe(4);
    await s.queue.idle();
    expect(s.cart).toEqual(["1", "2", "3", "4"]);
    expect(s.states.at(-1)).toEqual({ waiting: 0, held: 0, stalled: false });
  });

  it("asks again while the server cannot be reached, later and later, and reports it stalled", async () => {
    const s = shop((code, attempt) => {
      if (code === "2" && attempt <= 5) throw lost();
    });
    for (const code of ["1", "2", "3"]) s.queue.push(code);
    await s.queue.idle();
    expect(s.cart).toEqual(["1", "2", "3"]);
    expect(s.attempts.get("2")).toBe(6);
    expect(s.waits).toEqual([250, 500, 1000, 2000, 2000]);
    expect(s.states.some((st) => st.stalled && st.waiting === 2)).toBe(true);
    expect(s.failures).toEqual([]);
  });

  it("a refusal is that code's alone: it is said once and the next code goes on", async () => {
    const s = shop((code) => {
      if (code === "2") throw new ApiError("Akses ditolak", 403);
    });
    for (const code of ["1", "2", "3"]) s.queue.push(code);
    await s.queue.idle();
    expect(s.cart).toEqual(["1", "3"]);
    expect(s.failures).toEqual(["2: Akses ditolak"]);
    expect(s.attempts.get("2")).toBe(1);
  });

  it("a clear drops the waiting codes and the one under way adds nothing; later codes go on", async () => {
    const s = shop(() => {}, () => 10);
    for (const code of ["1", "2", "3"]) s.queue.push(code);
    s.queue.clear();
    s.queue.push("4");
    await s.queue.idle();
    expect(s.cart).toEqual(["4"]);
  });

  it("a typed text is read in its turn among the codes, asked again while the server cannot be reached; a clear drops one not yet begun", async () => {
    const s = shop(() => {}, () => 5);
    const read: string[] = [];
    let tries = 0;
    s.queue.push("1");
    s.queue.read(async (ask) => {
      read.push(
        await ask(async () => {
          if (++tries < 3) throw lost();
          return `typed after 1, before 2, with ${[...s.cart]}`;
        }),
      );
    });
    s.queue.push("2");
    expect(s.queue.waiting).toBe(3);
    await s.queue.idle();
    expect([s.cart, read, tries, s.waits]).toEqual([["1", "2"], ["typed after 1, before 2, with 1"], 3, [250, 500]]);
    expect(s.states.some((st) => st.stalled && st.waiting === 2)).toBe(true);

    const dropped: boolean[] = [];
    s.queue.push("3");
    s.queue.read(async (ask, current) => {
      await ask(async () => "never").catch(() => undefined);
      dropped.push(current());
    });
    s.queue.clear();
    await s.queue.idle();
    expect(dropped).toEqual([false]);
  });

  it("a typed text is read after the codes of the cart at hand, never held back by a seal", async () => {
    const s = shop(() => {}, () => 5);
    const read: string[] = [];
    const reading = (name: string) => s.queue.read(async () => void read.push(`${name} with ${[...s.cart]}`));
    s.queue.push("1");
    const seal = s.queue.seal();
    s.queue.push("2");
    reading("before the seal is reached");
    await seal.reached();
    // The sale of that cart is under way (or was refused, the next cart's code held behind it).
    reading("while the seal holds");
    await tick();
    expect(read).toEqual(["before the seal is reached with 1", "while the seal holds with 1"]);
    seal.release();
    await s.queue.idle();
    expect(s.cart).toEqual(["1", "2"]);
  });
});


describe("a seal at the end of a cart", () => {
  it("the codes before it go into the cart, those after wait for its release and go on in order", async () => {
    const s = shop(() => {}, (code) => (code === "2" ? 20 : 0));
    s.queue.push("1");
    s.queue.push("2");
    const seal = s.queue.seal();
    s.queue.push("3");
    s.queue.push("4");
    expect(await seal.reached()).toBe(0);
    expect(s.cart).toEqual(["1", "2"]);
    await tick();
    // The sale of that cart takes its time; the next cart's codes wait.
    expect([s.cart, seal.held, s.states.at(-1)]).toEqual([["1", "2"], 2, { waiting: 2, held: 2, stalled: false }]);
    seal.release();
    await s.queue.idle();
    expect(s.cart).toEqual(["1", "2", "3", "4"]);
  });

  it("counts the codes before it that did not go in since it was made, never a probe's", async () => {
    const s = shop();
    s.queue.push("x-before");
    await s.queue.idle();
    s.queue.push("1");
    s.queue.push("x-gone");
    const typed = s.queue.probe("x50000");
    const found = s.queue.probe("2");
    const seal = s.queue.seal();
    expect(await seal.reached()).toBe(1);
    expect([await typed, await found]).toEqual(["typed", "product"]);
    // Asked again (the same cart sent once more), it counts nothing again.
    expect(await seal.reached()).toBe(0);
    seal.release();
  });

  it("a probe's fast tail is tried in the probe's own turn when the whole run is no code", async () => {
    const s = shop(() => {}, (code) => (code.startsWith("x") ? 10 : 1));
    const joined = s.queue.probe("x50000-8991001", "8991001");
    s.queue.push("2");
    const neither = s.queue.probe("x1x2", "x2");
    expect([await joined, await neither]).toEqual(["tail", "typed"]);
    await s.queue.idle();
    expect(s.cart).toEqual(["8991001", "2"]);
  });

  it("a clear drops the cart's own codes and keeps the next cart's behind the seal", async () => {
    const s = shop(() => {}, () => 10);
    s.queue.push("1");
    const probe = s.queue.probe("2");
    const seal = s.queue.seal();
    s.queue.push("3");
    s.queue.clear();
    expect(await probe).toBe("dropped");
    seal.release();
    await s.queue.idle();
    expect(s.cart).toEqual(["3"]);
  });

  it("a product added by hand goes in at once, or behind a seal in order", async () => {
    const s = shop(() => {}, () => 5);
    s.queue.add(() => s.cart.push("hand-1"));
    expect(s.cart).toEqual(["hand-1"]);
    s.queue.push("1");
    const seal = s.queue.seal();
    s.queue.push("2");
    s.queue.add(() => s.cart.push("hand-2"));
    await seal.reached();
    expect(s.cart).toEqual(["hand-1", "1"]);
    seal.release();
    await s.queue.idle();
    expect(s.cart).toEqual(["hand-1", "1", "2", "hand-2"]);
  });

  it("a mark waits for the cart's own codes, never for those a seal holds back", async () => {
    const s = shop();
    s.queue.push("1");
    const seal = s.queue.seal();
    await seal.reached();
    s.queue.push("2");
    await s.queue.mark();
    expect(s.cart).toEqual(["1"]);
    seal.release();
    await s.queue.idle();
    expect(s.cart).toEqual(["1", "2"]);
  });
});

describe("what is worth asking again", () => {
  it.each([
    [new ApiError(CONNECTION_TEXT, 0), true],
    [new ApiError("Server sedang sibuk. Coba lagi dalam beberapa detik.", 503), true],
    [new ApiError(STORAGE_FAILED_TEXT, 503), false],
    [new ApiError(STORAGE_LOG_FAILED_TEXT, 503), false],
    [new ApiError("Barcode tidak ditemukan: 123", 404), false],
  ])("%s", (error, again) => {
    expect(retryable(error)).toBe(again);
  });
});
