// A barcode scanner as such devices behave: each code one burst of keys a few milliseconds apart
// by the times the system stamps on them, then Enter, into whatever has the focus. The keys go
// through the browser's own input layer with those stamps, so a page busy with its last reply
// handles them late but still sees a burst, as it would from the device.
import type { CDPSession, Page } from "@playwright/test";

export const KEY_MS = 3;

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

  private constructor(private readonly cdp: CDPSession) {}

  static async of(page: Page): Promise<Scanner> {
    return new Scanner(await page.context().newCDPSession(page));
  }

  /**
   * The next key's stamp: KEY_MS after the last, as the device sends them, however long the page
   * takes to handle the keys before it; never ahead of the clock. A code starts no earlier than now.
   */
  private async stamp(first = false): Promise<number> {
    const at = first ? Math.max(Date.now(), this.last + KEY_MS) : this.last + KEY_MS;
    while (Date.now() < at) await sleep(1);
    this.last = at;
    return at / 1000;
  }

  private send(params: Record<string, unknown>) {
    return this.cdp.send("Input.dispatchKeyEvent", params as never);
  }

  async scan(code: string): Promise<void> {
    let first = true;
    const stamp = () => {
      const at = this.stamp(first);
      first = false;
      return at;
    };
    for (const ch of code) {
      const key = keyOf(ch);
      const modifiers = key.shift ? SHIFT : 0;
      if (key.shift) await this.send({ type: "rawKeyDown", key: "Shift", code: "ShiftLeft", windowsVirtualKeyCode: 16, modifiers, timestamp: await stamp() });
      const timestamp = await stamp();
      await this.send({ type: "keyDown", key: ch, code: key.code, text: ch, unmodifiedText: ch, windowsVirtualKeyCode: key.vk, modifiers, timestamp });
      await this.send({ type: "keyUp", key: ch, code: key.code, windowsVirtualKeyCode: key.vk, modifiers, timestamp });
      if (key.shift) await this.send({ type: "keyUp", key: "Shift", code: "ShiftLeft", windowsVirtualKeyCode: 16, timestamp });
    }
    const timestamp = await stamp();
    await this.send({ type: "keyDown", key: "Enter", code: "Enter", text: "\r", unmodifiedText: "\r", windowsVirtualKeyCode: 13, timestamp });
    await this.send({ type: "keyUp", key: "Enter", code: "Enter", windowsVirtualKeyCode: 13, timestamp });
  }
}
