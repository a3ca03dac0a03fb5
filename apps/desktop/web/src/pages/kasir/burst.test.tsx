import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, render } from "@testing-library/react";
import { useState } from "react";
import { BURST_GAP_MS, BurstReader, QUIET_MS, SearchBursts } from "./burst";

afterEach(cleanup);
beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

/** A field whose text lives in React state, as the payment dialog's amount does. */
function Amount({ initial, seen }: { initial: string; seen: string[] }) {
  const [text, setText] = useState(initial);
  seen.push(text);
  return <input aria-label="amount" value={text} onChange={(e) => setText(e.target.value)} />;
}

const keyEvent = (key: string, at: number, more: KeyboardEventInit = {}) => {
  const event = new KeyboardEvent("keydown", { key, code: key === "Enter" ? "Enter" : "", bubbles: true, cancelable: true, ...more });
  Object.defineProperty(event, "timeStamp", { value: at });
  return event;
};

/** One key at `at` ms as the browser would take it: the reader first, then the key's own typing. */
function press(reader: BurstReader, target: HTMLElement, key: string, at: number, more: KeyboardEventInit = {}) {
  const event = keyEvent(key, at, more);
  Object.defineProperty(event, "target", { value: target });
  const verdict = reader.keydown(event);
  if (!event.defaultPrevented && key.length === 1 && !more.shiftKey && target instanceof HTMLInputElement) {
    const start = target.selectionStart ?? target.value.length;
    const end = target.selectionEnd ?? start;
    const value = target.value.slice(0, start) + key + target.value.slice(end);
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(target, value);
    target.dispatchEvent(new Event("input", { bubbles: true }));
    target.setSelectionRange(start + 1, start + 1);
  }
  return { verdict, prevented: event.defaultPrevented };
}

function type(reader: BurstReader, target: HTMLElement, text: string, start: number, gap: number) {
  let at = start;
  for (const ch of text) {
    press(reader, target, ch, at);
    at += gap;
  }
  return at - gap;
}

function setup(initial = "15500") {
  const seen: string[] = [];
  const scans: string[] = [];
  const { getByLabelText } = render(<Amount initial={initial} seen={seen} />);
  const field = getByLabelText("amount") as HTMLInputElement;
  field.focus();
  field.select();
  return { field, scans, seen, reader: new BurstReader((code) => scans.push(code)) };
}

describe("a scanner's burst outside the search field", () => {
  it.each([0, 5, BURST_GAP_MS])("keys %i ms apart ending in Enter are a scan; the amount keeps what it held", (gap) => {
    const { field, scans, reader } = setup();
    const last = type(reader, field, "89912345", 1000, gap);
    expect(field.value).toBe("15500");
    const enter = press(reader, field, "Enter", last + gap);
    expect(enter).toEqual({ verdict: "taken", prevented: true });
    expect(scans).toEqual(["89912345"]);
    expect(field.value).toBe("15500");
    // Still selected: the cashier's next key replaces it.
    expect([field.selectionStart, field.selectionEnd]).toEqual([0, 5]);
  });

  it("a scanner's Shift between letters keeps the burst, and its minus sign is the code's", () => {
    const { field, scans, reader } = setup();
    let at = 0;
    for (const ch of "BRG-00001") {
      if (/[A-Z]/.test(ch)) press(reader, field, "Shift", (at += 2), { shiftKey: true });
      press(reader, field, ch, (at += 2));
    }
    press(reader, field, "Enter", at + 2);
    expect(scans).toEqual(["BRG-00001"]);
    expect(field.value).toBe("15500");
  });

  it("typing at a person's pace goes into the field and leaves Enter to the screen", () => {
    const { field, scans, reader } = setup();
    const last = type(reader, field, "20000", 0, 120);
    expect(field.value).toBe("20000");
    expect(press(reader, field, "Enter", last + 150).verdict).toBe("none");
    expect(scans).toEqual([]);
  });

  it("a fast run that ends without Enter was typing: it goes in once the keys stop", () => {
    const { field, scans, reader, seen } = setup();
    type(reader, field, "500", 0, 10);
    expect(field.value).toBe("15500");
    vi.advanceTimersByTime(QUIET_MS);
    expect(field.value).toBe("500");
    // The screen's state followed the field.
    expect(seen.at(-1)).toBe("500");
    expect(press(reader, field, "Enter", 1000).verdict).toBe("none");
    expect(scans).toEqual([]);
  });

  it("too short for a code: it goes in, and that Enter confirms nothing", () => {
    const { field, scans, reader } = setup();
    const last = type(reader, field, "50", 0, 10);
    expect(press(reader, field, "Enter", last + 10)).toEqual({ verdict: "taken", prevented: true });
    expect(field.value).toBe("50");
    expect(scans).toEqual([]);
  });

  it("a late key of the burst takes the run back out of the field", () => {
    const { field, scans, reader } = setup();
    const last = type(reader, field, "8991", 0, 10);
    vi.advanceTimersByTime(QUIET_MS);
    expect(field.value).toBe("8991");
    // The page was busy: the next keys are handled late, but their own times are the burst's.
    type(reader, field, "2345", last + 10, 10);
    expect(field.value).toBe("15500");
    press(reader, field, "Enter", last + 50);
    expect(scans).toEqual(["89912345"]);
  });

  it("with the focus on a button the burst's Enter never presses it", () => {
    const scans: string[] = [];
    const clicked = vi.fn();
    const { getByRole } = render(
      <button type="button" onClick={clicked}>
        Tunai Cepat (F6)
      </button>,
    );
    const button = getByRole("button");
    const reader = new BurstReader((code) => scans.push(code));
    const last = type(reader, button, "012345678905", 0, 3);
    expect(press(reader, button, "Enter", last + 3).prevented).toBe(true);
    expect(scans).toEqual(["012345678905"]);
  });
});

describe("minus and equals in the search field", () => {
  const codeOf = (key: string) => (key === "-" ? "Minus" : key === "=" ? "Equal" : "");
  function keys(text: string, gap: number, more: KeyboardEventInit = {}) {
    const bursts = new SearchBursts();
    const target = document.createElement("input");
    return [...text].map((key, i) => {
      const event = keyEvent(key, 1000 + i * gap, { code: codeOf(key), ...more });
      Object.defineProperty(event, "target", { value: target });
      return bursts.codeKey(event);
    });
  }

  it("a scanner's code keeps its signs", () => {
    expect(keys("BRG-00001", 3)).toEqual([false, false, false, true, false, false, false, false, false]);
    expect(keys("12=-3", 3)).toEqual([false, false, true, true, false]);
  });

  it.each([
    ["pressed fast on their own", "=========", 10, {}],
    ["a held key's repeats", "-----", 30, { repeat: true }],
    ["typed by a person", "a-b=c", 80, {}],
  ])("%s stay the cart's", (_label, text, gap, more) => {
    expect(keys(text, gap, more)).toEqual([...text].map(() => false));
  });
});
