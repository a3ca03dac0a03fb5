// A barcode scanner as such devices behave: each code one run of keys by the times the system
// stamps on them, then Enter (or Tab), into whatever has the focus; also a hand typing at exact
// times. A wired scanner sends a key every 8-13 ms, a slow (Bluetooth) one every 35-50 ms, a
// cordless one up to 90 ms, and the desktop window may hand a fast one's keys on in two bursts
// with one longer pause between. The keys go through the browser's own
// input layer with those stamps, so a page busy with its last reply handles them late but still
// sees them as the device sent them.
import type { CDPSession, Page } from "@playwright/test";

export interface Speed {
  /** The gap between two keys, drawn between these (ms). */
  minMs: number;
  maxMs: number;
  /** One longer gap before the key at this place of the code (Enter is the place after the last key). */
  pauseAt?: number;
  pauseMs?: number;
  /** Every gap as given, one a place from the second key to the end key (a hand, or a keypad's 000 key). */
  gaps?: number[];
}

export const WIRED: Speed = { minMs: 8, maxMs: 13 };
export const BLUETOOTH: Speed = { minMs: 35, maxMs: 50 };
/** A wired scanner's code as the desktop window delivers it: a burst, a pause, the rest. */
export const WINDOW_SPLIT: Speed = { minMs: 8, maxMs: 13, pauseAt: 7, pauseMs: 160 };
/** One fixed gap, for the cases that need it. */
export const every = (ms: number): Speed => ({ minMs: ms, maxMs: ms });
/** A cordless scanner: 60-90 ms a key, with one pause of 600 ms inside the code. */
export const CORDLESS: Speed = { minMs: 60, maxMs: 90, pauseAt: 6, pauseMs: 600 };
/** These gaps exactly. */
export const gaps = (...ms: number[]): Speed => ({ minMs: 0, maxMs: 0, gaps: ms });

interface Key {
  code: string;
  vk: number;
  shift: boolean;
}

function keyOf(ch: string): Key {
  if (/^[0-9]$/.test(ch)) return { code: "Digit" + ch, vk: ch.charCodeAt(0), shift: false };
  if (/^[A-Z]$/.test(ch)) return { code: "Key" + ch, vk: ch.charCodeAt(0), shift: true };
  if (/^[a-z]$/.test(ch)) return { code: "Key" + ch.toUpperCase(), vk: ch.toUpperCase().charCodeAt(0), shift: false };
  if (ch === "-") return { code: "Minus", vk: 189, shift: false };
  throw new Error(`the scanner has no key for ${JSON.stringify(ch)}`);
}

const SHIFT = 8;
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

export class Scanner {
  private last = 0;
  // A fixed sequence of gaps, so that a failing run can be run again as it was.
  private seed = 12345;

  private constructor(
    private readonly cdp: CDPSession,
    private readonly speed: Speed,
  ) {}

  static async of(page: Page, speed: Speed = WIRED): Promise<Scanner> {
    return new Scanner(await page.context().newCDPSession(page), speed);
  }

  private gap(speed: Speed, place: number): number {
    if (speed.gaps) return speed.gaps[Math.min(place, speed.gaps.length) - 1];
    if (speed.pauseAt === place && speed.pauseMs) return speed.pauseMs;
    this.seed = (this.seed * 1103515245 + 12345) % 2147483648;
    return speed.minMs + ((this.seed >>> 16) % (speed.maxMs - speed.minMs + 1));
  }

  /**
   * The next key's stamp: its gap after the last, as the device sends them, however long the page
   * takes to handle the keys before it; never ahead of the clock. A code starts no earlier than now.
   */
  private async stamp(gap: number | null): Promise<number> {
    const at = gap === null ? Math.max(Date.now(), this.last + 1) : this.last + gap;
    while (Date.now() < at) await sleep(1);
    this.last = at;
    return at / 1000;
  }

  private send(params: Record<string, unknown>) {
    return this.cdp.send("Input.dispatchKeyEvent", params as never);
  }

  /** The code's keys, then its end key (Enter, or Tab for a scanner set so; none for a hand that stops). */
  async scan(code: string, speed: Speed = this.speed, end: "Enter" | "Tab" | null = "Enter"): Promise<void> {
    let place = 0;
    for (const ch of code) {
      const key = keyOf(ch);
      const modifiers = key.shift ? SHIFT : 0;
      const timestamp = await this.stamp(place === 0 ? null : this.gap(speed, place));
      // The Shift of a capital goes down with it, as the device's own report sends them.
      if (key.shift) await this.send({ type: "rawKeyDown", key: "Shift", code: "ShiftLeft", windowsVirtualKeyCode: 16, modifiers, timestamp });
      await this.send({ type: "keyDown", key: ch, code: key.code, text: ch, unmodifiedText: ch, windowsVirtualKeyCode: key.vk, modifiers, timestamp });
      await this.send({ type: "keyUp", key: ch, code: key.code, windowsVirtualKeyCode: key.vk, modifiers, timestamp });
      if (key.shift) await this.send({ type: "keyUp", key: "Shift", code: "ShiftLeft", windowsVirtualKeyCode: 16, timestamp });
      place++;
    }
    if (!end) return;
    const timestamp = await this.stamp(this.gap(speed, place));
    if (end === "Tab") {
      await this.send({ type: "rawKeyDown", key: "Tab", code: "Tab", windowsVirtualKeyCode: 9, timestamp });
      await this.send({ type: "keyUp", key: "Tab", code: "Tab", windowsVirtualKeyCode: 9, timestamp });
      return;
    }
    await this.send({ type: "keyDown", key: "Enter", code: "Enter", text: "\r", unmodifiedText: "\r", windowsVirtualKeyCode: 13, timestamp });
    await this.send({ type: "keyUp", key: "Enter", code: "Enter", windowsVirtualKeyCode: 13, timestamp });
  }
}
