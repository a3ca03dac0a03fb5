import { describe, expect, it } from "vitest";
import { ApiError } from "../../api/client";
import { ScanQueue, type QueueState } from "./scanQueue";

const lost = () => new ApiError("Tidak dapat terhubung ke server.", 0);

/** A queue over a pretend server: `answer(code, attempt)` resolves after `delay(code)` ms or throws. */
function shop(answer: (code: string, attempt: number) => void, delay: (code: string) => number = () => 0) {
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
        if (current()) cart.push(code);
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
    expect(s.states.at(-1)).toEqual({ waiting: 0, stalled: false });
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

  it("codes that come during an exclusive piece of work wait for its end", async () => {
    const s = shop(() => {});
    s.queue.push("1");
    const seen: string[][] = [];
    await s.queue.exclusive(async () => {
      seen.push([...s.cart]);
      s.queue.push("2");
      await new Promise((r) => setTimeout(r, 20));
      seen.push([...s.cart]);
    });
    await s.queue.idle();
    expect(seen).toEqual([["1"], ["1"]]);
    expect(s.cart).toEqual(["1", "2"]);
  });
});
