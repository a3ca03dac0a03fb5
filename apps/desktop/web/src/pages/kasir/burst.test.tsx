import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, render } from "@testing-library/react";
import { useState } from "react";
import { BURST_GAP_MS, BurstReader, QUIET_MS, SearchBursts, TypedTail, type ProbeVerdict } from "./burst";

afterEach(cleanup);
beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

/** A field whose text lives in React state, as the till's fields do (the discount, a customer search). */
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

/** The amount field, focused and selected; `verdict` answers the reader's probes. */
function setup(initial = "15500", verdict: ProbeVerdict = "typed") {
  const seen: string[] = [];
  const scans: string[] = [];
  const probes: string[] = [];
  const tails: (string | undefined)[] = [];
  const { getByLabelText } = render(<Amount initial={initial} seen={seen} />);
  const field = getByLabelText("amount") as HTMLInputElement;
  field.focus();
  field.select();
  const enters = vi.fn();
  field.addEventListener("keydown", (e) => e.key === "Enter" && enters(e.isTrusted));
  const reader = new BurstReader({
    scan: (code) => scans.push(code),
    probe: async (code, tail) => {
      probes.push(code);
      tails.push(tail);
      return verdict;
    },
  });
  return { field, scans, probes, tails, seen, enters, reader };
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
    const reader = new BurstReader({ scan: (code) => scans.push(code), probe: async () => "typed" });
    const last = type(reader, button, "012345678905", 0, 3);
    expect(press(reader, button, "Enter", last + 3).prevented).toBe(true);
    expect(scans).toEqual(["012345678905"]);
  });
});


describe("a run a person could have typed: what it is decides", () => {
  /** Waits for the probe's answer and what follows it. */
  const settled = async () => {
    await vi.runOnlyPendingTimersAsync();
  };

  it.each([
    ["a slow scanner, 35 ms a key", [35]],
    ["a slower one, 50 ms", [50]],
    ["60 ms with jitter", [60, 65, 55]],
    ["a slow one whose keys now and then come two at once", [40, 4, 45, 38, 50, 3]],
    // Held back, then handed on: the first part goes into the field in the pause.
    ["the desktop window's run with one long pause", [9, 11, 9, 10, 12, 9, 180, 10, 12, 9, 11, 10, 9]],
  ])("%s: a product's code is a scan, and the amount gets back what it held, selected", async (_label, gaps) => {
    const { field, probes, enters, reader } = setup("15500", "product");
    let at = 1000;
    [..."8996001234567"].forEach((ch, i) => press(reader, field, ch, (at += gaps[i % gaps.length])));
    expect(press(reader, field, "Enter", at + 10)).toEqual({ verdict: "taken", prevented: true });
    expect(probes).toEqual(["8996001234567"]);
    await settled();
    expect(field.value).toBe("15500");
    expect([field.selectionStart, field.selectionEnd]).toEqual([0, 5]);
    expect(enters).not.toHaveBeenCalled();
  });

  it("no product's code: it was typed, it stays, and its Enter is handed on", async () => {
    const { field, probes, enters, reader } = setup("15500", "typed");
    const last = type(reader, field, "20000", 0, 50);
    press(reader, field, "Enter", last + 40);
    await settled();
    expect([probes, field.value]).toEqual([["20000"], "20000"]);
    // Once, and untrusted: the key layer passes it on as the cashier's confirmation.
    expect(enters.mock.calls).toEqual([[false]]);
  });

  it("an amount typed and a scan right after it are two runs: the amount stays, the scan is a scan", () => {
    const { field, scans, probes, reader } = setup();
    const last = type(reader, field, "50000", 0, 60);
    const end = type(reader, field, "8991001", last + 200, 3);
    press(reader, field, "Enter", end + 3);
    expect([field.value, scans, probes]).toEqual(["50000", ["8991001"], []]);
  });

  it("a scan begun at once after a typed amount: the whole is no code, its fast tail is; the amount stays as typed", async () => {
    const { field, probes, tails, scans, enters, reader } = setup("15500", "tail");
    const last = type(reader, field, "50000", 0, 60);
    // The scanner's first key as late after the last typed one as those were apart.
    const end = type(reader, field, "8991001", last + 60, 10);
    // The typed keys stay in sight while the scanner's are held.
    expect(field.value).toBe("500008");
    press(reader, field, "Enter", end + 10);
    await settled();
    expect([probes, tails, scans, field.value]).toEqual([["500008991001"], ["8991001"], [], "50000"]);
    expect(enters).not.toHaveBeenCalled();
  });

  it("typed at a person's pace it is never asked about", () => {
    const { field, probes, reader } = setup();
    const last = type(reader, field, "250001", 0, 120);
    expect(press(reader, field, "Enter", last + 100).verdict).toBe("none");
    expect(probes).toEqual([]);
  });

  it.each([
    ["45 ms a key, Enter", 45, 0, "Enter"],
    ["a cordless one at 90 ms with one pause of 600 ms, Enter", 90, 600, "Enter"],
    ["the same ended by Tab", 90, 600, "Tab"],
  ])("with no text field to type into, a slow scanner's run is a scan: %s", (_label, gap, pause, end) => {
    const scans: string[] = [];
    const probe = vi.fn();
    const { getByRole } = render(<button type="button">dus</button>);
    const button = getByRole("button");
    const reader = new BurstReader({ scan: (code) => scans.push(code), probe });
    let at = 0;
    [..."899300300001"].forEach((ch, i) => press(reader, button, ch, (at += i === 6 && pause ? pause : gap)));
    expect(press(reader, button, end, at + gap).prevented).toBe(true);
    expect([scans, probe.mock.calls.length]).toEqual([["899300300001"], 0]);
  });

  it("with no text field, a person's keys and their Tab are left alone", () => {
    const scans: string[] = [];
    const { getByRole } = render(<button type="button">dus</button>);
    const button = getByRole("button");
    const reader = new BurstReader({ scan: (code) => scans.push(code), probe: vi.fn() });
    const last = type(reader, button, "2500", 0, 200);
    expect(press(reader, button, "Tab", last + 300).prevented).toBe(false);
    expect(scans).toEqual([]);
  });

  it("a minus within a slow scanner's code is the field's text; after a person's key it is the cart's", () => {
    const { field, reader } = setup("");
    const key = (ch: string, at: number) => {
      const event = keyEvent(ch, at);
      Object.defineProperty(event, "target", { value: field });
      return reader.keydown(event, ch === "-");
    };
    expect([..."BRG-00001"].map((ch, i) => key(ch, 100 + i * 45))[3]).toBe("text");
    reader.end();
    key("7", 2000);
    expect(key("-", 2045)).toBe("none");
  });

  it("leaving the field ends a held run: its keys are in before the field reads its text", () => {
    const { field, reader } = setup("1");
    type(reader, field, "20", 0, 10);
    expect(field.value).toBe("1");
    reader.leave(field);
    expect(field.value).toBe("20");
  });
});

describe("the keys typed into the payment's amount", () => {
  const keys = (tail: TypedTail, field: HTMLElement, text: string, start: number, gap: number) => {
    let at = start;
    for (const ch of text) {
      const event = keyEvent(ch, at);
      Object.defineProperty(event, "target", { value: field });
      tail.key(event);
      at += gap;
    }
    return at - gap;
  };

  it.each([
    ["typed by hand, then a scan", "50000", 60, "8991001", 200, "8991001"],
    ["a scan begun as late after the last key as the keys were apart", "50000", 60, "8991001", 60, "8991001"],
    // A fast hand, or 20 and the 000 key: all of it fast, no stretch after slower keys.
    ["20000 typed at 20 ms", "", 0, "20000", 0, undefined],
    ["20 and the 000 key", "20", 150, "000", 150, undefined],
    ["slow keys only", "250001", 80, "", 0, undefined],
  ])("%s: the fast stretch at the end", (_label, typed, typedGap, fast, pause, expected) => {
    const field = document.createElement("input");
    const tail = new TypedTail();
    const last = typed ? keys(tail, field, typed, 0, typedGap) : 0;
    if (fast) keys(tail, field, fast, last + (typed ? pause : 0), 5);
    expect(tail.tail(typed + fast)).toBe(expected);
  });

  it("a key that is not text, or another field, ends what is known", () => {
    const field = document.createElement("input");
    const tail = new TypedTail();
    const last = keys(tail, field, "500", 0, 100);
    const bs = keyEvent("Backspace", last + 100);
    Object.defineProperty(bs, "target", { value: field });
    tail.key(bs);
    keys(tail, field, "8991001", last + 300, 5);
    // The text before the Backspace is no longer known to be typed: the stretch is all there is.
    expect(tail.tail("508991001")).toBe("8991001");
    keys(tail, document.createElement("input"), "1", last + 400, 5);
    expect(tail.tail("508991001")).toBeUndefined();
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

describe("a scanner that ends its codes with Tab, in the search field", () => {
  it.each([
    ["90 ms after the code's last key", 90, true],
    ["a person's Tab after typing", 400, false],
  ])("%s", (_label, gap, ends) => {
    const bursts = new SearchBursts();
    const target = document.createElement("input");
    const at = (key: string, t: number, more: KeyboardEventInit = {}) => {
      const event = keyEvent(key, t, more);
      Object.defineProperty(event, "target", { value: target });
      return event;
    };
    [..."899300300001"].forEach((ch, i) => bursts.codeKey(at(ch, 1000 + i * 90)));
    const t = 1000 + 11 * 90 + gap;
    expect(bursts.endsCode(at("Tab", t))).toBe(ends);
    expect(bursts.endsCode(at("Tab", t, { shiftKey: true }))).toBe(false);
  });
});
