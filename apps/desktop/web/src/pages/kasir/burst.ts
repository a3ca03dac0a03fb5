// Barcode scanner bursts. A scanner types its code as a run of keys and ends it with Enter (or
// Tab): a fast one a few ms a key, a slow (Bluetooth) one up to about 60 ms, a cordless one up to
// 90 ms with a pause, and the desktop window may hold a run up and hand it on after one longer
// pause. A person types at any speed, so timing alone cannot tell the two apart; what the text is
// does. The payment's amount takes every key as typed and is read at its Enter (typed.ts; its
// keys are timed here, TypedTail). Outside the search field and the amount:
//   - keys under BURST_GAP_MS apart are a scanner's: they are held out of the field, and such a
//     run ended by Enter is a scan wherever the focus is;
//   - a slower run that a scanner could still have typed (or a burst with one pause in it),
//     ended by Enter, is asked about
//     (`probe`): the text of a product's barcode or code is a scan and the field gets back what
//     it held; any other text was typed, goes in, and its Enter is handed on as the cashier's;
//   - with the focus on no text field (a button, a dialog without fields) such a run is a scan,
//     slower ones too (SLOW_GAP_MS, one SCANNER_PAUSE_MS), ended by Enter or Tab;
//   - a fast stretch after slower keys (a code scanned just after the cashier typed) is asked
//     about too, when the whole run is no code: then the slower keys stay in the field as typed.
// Times are the events' own, so a busy page that handles the keys late still sees the run.

export const BURST_GAP_MS = 30;
/** The widest gap between two keys of a scanner's code, with room for a slow one's jitter. */
export const SCAN_GAP_MS = 70;
/** The one longer pause the desktop window may put inside a scanner's code. */
export const SPLIT_GAP_MS = 500;
/**
 * Where no field takes the keys (a button, the unit choice, the shortcut list) nobody types, so a
 * slow (cordless) scanner's run counts too: keys up to this far apart, with one pause of at most
 * SCANNER_PAUSE_MS, ended by Enter or Tab.
 */
export const SLOW_GAP_MS = 120;
export const SCANNER_PAUSE_MS = 800;
/** The fewest characters a run needs to be a scan. */
export const MIN_SCAN_LENGTH = 4;
/** A held run still without its Enter this long after its last key was typed, not scanned. */
export const QUIET_MS = 80;
// A minus or equals sign this far into a scanner's run is part of its code, not the cart's key.
const SIGN_AFTER = 3;

type TextField = HTMLInputElement | HTMLTextAreaElement;

interface Snapshot {
  value: string;
  start: number;
  end: number;
}

interface Run {
  chars: string[];
  lastAt: number;
  target: EventTarget | null;
  field: TextField | null;
  /** The field as it was before the run's first key. */
  before: Snapshot | null;
  /** The field as it was before the run's latest key. */
  last: Snapshot | null;
  /** The keys are kept out of the field while the run may be a scan. */
  held: boolean;
  /** The held keys were typed into the field after a quiet moment or a slower key. */
  shown: boolean;
  /** Every gap so far under BURST_GAP_MS. */
  fast: boolean;
  /** The run's one longer pause is behind it. */
  split: boolean;
  /** Where a fast stretch began after slower keys, and the field as it was before its first key. */
  tail: { from: number; before: Snapshot } | null;
}

/**
 * What a probed text turned out to be: a product's code (now in the cart), its fast tail a
 * product's code (in the cart; the keys before it were typed), typed, or neither (dropped).
 */
export type ProbeVerdict = "product" | "tail" | "typed" | "dropped";

export interface BurstHandlers {
  /** A scanner's code. */
  scan(code: string): void;
  /** A run a scanner may have typed: whether it, or else its `tail`, is a product's code. */
  probe(code: string, tail?: string): Promise<ProbeVerdict>;
}

const MODIFIERS = new Set(["Shift", "Control", "Alt", "AltGraph", "Meta", "CapsLock"]);

export const isEnter = (event: Pick<KeyboardEvent, "key" | "code">) => event.key === "Enter" || event.code === "Enter" || event.code === "NumpadEnter";

const printable = (event: KeyboardEvent) => event.key.length === 1 && !event.ctrlKey && !event.metaKey && !event.altKey;

function textField(target: EventTarget | null): TextField | null {
  if (target instanceof HTMLTextAreaElement) return target;
  if (target instanceof HTMLInputElement && ["text", "search", "tel", "url", "email", "password", ""].includes(target.type)) return target;
  return null;
}

function snapshot(field: TextField): Snapshot {
  const end = field.value.length;
  return { value: field.value, start: field.selectionStart ?? end, end: field.selectionEnd ?? end };
}

// Through the element's own value setter and an input event, as typing does, so the screen's
// state follows.
function write(field: TextField, value: string, start: number, end = start) {
  const proto = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  if (field.value !== value) {
    Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(field, value);
    field.dispatchEvent(new Event("input", { bubbles: true }));
  }
  try {
    field.setSelectionRange(start, end);
  } catch {
    // A field that keeps no selection.
  }
}

// A field whose whole text was selected gets its whole text selected again, whatever the
// screen made of it meanwhile: the next key replaces it.
function restore(run: Run) {
  if (!run.field || !run.before) return;
  const { value, start, end } = run.before;
  const whole = start === 0 && end === value.length;
  write(run.field, value, start, end);
  if (whole) write(run.field, run.field.value, 0, run.field.value.length);
}

// The window's one pause comes inside a fast scanner's burst: a run typed slower, or paused once
// already, ends at a pause (the cashier's typed amount, then a scan, are two runs).
const pauses = (run: Run) => run.fast && !run.split;

/** Whether a key `gap` ms after the run's last one goes on with it; sets the run's one pause. */
function continues(run: Run, gap: number): boolean {
  if (!run.field) {
    if (gap <= SLOW_GAP_MS) return true;
    if (run.split || gap > SCANNER_PAUSE_MS) return false;
    run.split = true;
    return true;
  }
  if (gap <= SCAN_GAP_MS) return true;
  if (!pauses(run) || gap > SPLIT_GAP_MS) return false;
  run.split = true;
  return true;
}

function show(run: Run) {
  run.shown = true;
  if (!run.field || !run.before) return;
  const { value, start, end } = run.before;
  const typed = run.chars.join("");
  write(run.field, value.slice(0, start) + typed + value.slice(end), start + typed.length);
}

/** What the key layer does with a key after the reader saw it. */
export type BurstVerdict =
  /** The reader acted on it and suppressed it; nothing else may. */
  | "taken"
  /** A character of a code typed into a field: the field's own, never the cart's key. */
  | "text"
  /** The key goes on as if the reader were not there. */
  | "none";

export class BurstReader {
  private run: Run | null = null;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private readonly replayed = new WeakSet<Event>();

  constructor(private readonly handlers: BurstHandlers) {}

  /**
   * A keydown at the window, before anything else sees it. `cartKey`: the till acts on this key
   * unless it is part of a code (a minus or equals sign).
   */
  keydown(event: KeyboardEvent, cartKey = false): BurstVerdict {
    if (this.replayed.has(event) || MODIFIERS.has(event.key)) return "none";
    // A scanner set to end its codes with Tab, where no field takes them.
    if (isEnter(event) || (event.key === "Tab" && !event.shiftKey && this.run !== null && !this.run.field)) return this.enter(event);
    if (!printable(event) || event.repeat) {
      this.end();
      return "none";
    }
    const at = event.timeStamp;
    const run = this.run;
    const gap = run ? at - run.lastAt : Infinity;
    const signOfCode = !(cartKey && gap > BURST_GAP_MS && (gap > SCAN_GAP_MS || (run?.chars.length ?? 0) < SIGN_AFTER));
    if (run && run.target === event.target && signOfCode && continues(run, gap)) {
      if (gap > BURST_GAP_MS) run.fast = false;
      if (gap <= BURST_GAP_MS) {
        event.preventDefault();
        event.stopPropagation();
        // After slower keys typed into the field they stay there while this stretch is held; the
        // stretch begins with the key before this one.
        if (!run.held && !run.fast && run.last) run.tail = { from: run.chars.length - 1, before: run.last };
        else if (!run.held || run.shown) restore(run);
        run.held = true;
        run.shown = false;
        run.chars.push(event.key);
        run.lastAt = at;
        this.waitForQuiet();
        return "taken";
      }
      clearTimeout(this.timer);
      // Slower: this key goes in as typed, after the held ones.
      if (run.held && !run.shown) show(run);
      run.last = run.field && snapshot(run.field);
      run.chars.push(event.key);
      run.lastAt = at;
      if (run.field) return cartKey ? "text" : "none";
      // Nothing to type into: a code's key means nothing else here.
      event.preventDefault();
      event.stopPropagation();
      return "taken";
    }
    this.end();
    if (cartKey) return "none";
    const field = textField(event.target);
    const before = field && snapshot(field);
    this.run = {
      chars: [event.key],
      lastAt: at,
      target: event.target,
      field,
      before,
      last: before,
      held: false,
      shown: false,
      fast: true,
      split: false,
      tail: null,
    };
    return "none";
  }

  /** Ends the run at hand (a held run goes into its field); the reader stays usable. */
  end(): void {
    clearTimeout(this.timer);
    const run = this.run;
    this.run = null;
    if (run?.held && !run.shown) show(run);
  }

  /** The focus leaves `target`: a run typed into it is over, its keys in the field first. */
  leave(target: EventTarget | null): void {
    if (this.run && this.run.target === target) this.end();
  }

  private enter(event: KeyboardEvent): BurstVerdict {
    clearTimeout(this.timer);
    const run = this.run;
    this.run = null;
    if (!run) return "none";
    const gap = event.timeStamp - run.lastAt;
    const same = event.target === run.target;
    const long = run.chars.length >= MIN_SCAN_LENGTH;
    if (same && long && run.fast && gap <= BURST_GAP_MS) return this.scanned(event, run);
    if (same && long && !run.field && gap <= SLOW_GAP_MS) return this.scanned(event, run);
    if (same && long && run.field && (gap <= SCAN_GAP_MS || (pauses(run) && gap <= SPLIT_GAP_MS))) {
      event.preventDefault();
      event.stopPropagation();
      const left = run.field.value;
      const tail = run.tail && run.chars.length - run.tail.from >= MIN_SCAN_LENGTH ? run.chars.slice(run.tail.from).join("") : undefined;
      void this.handlers.probe(run.chars.join(""), tail).then((verdict) => this.settle(run, verdict, left));
      return "taken";
    }
    if (run.held && !run.shown) {
      // Typed too fast to read as typing, too short for a code: it goes in, and this Enter only
      // ends it, so nothing is confirmed on a text the cashier has not seen.
      show(run);
      event.preventDefault();
      event.stopPropagation();
      return "taken";
    }
    return "none";
  }

  private scanned(event: KeyboardEvent, run: Run): BurstVerdict {
    event.preventDefault();
    event.stopPropagation();
    restore(run);
    this.handlers.scan(run.chars.join(""));
    return "taken";
  }

  /** A probed run once its text is known; a field changed meanwhile by other keys is left alone. */
  private settle(run: Run, verdict: ProbeVerdict, left: string) {
    const field = run.field!;
    if (field.value !== left) return;
    if (verdict === "product") return restore(run);
    if (verdict === "tail") {
      const { value, start, end } = run.tail!.before;
      return write(field, value, start, end);
    }
    if (run.held && !run.shown) show(run);
    if (verdict !== "typed" || !field.isConnected || document.activeElement !== field) return;
    // The cashier's Enter, handed on as the field and the screen would have taken it.
    const enter = new KeyboardEvent("keydown", { key: "Enter", code: "Enter", bubbles: true, cancelable: true });
    this.replayed.add(enter);
    field.dispatchEvent(enter);
  }

  private waitForQuiet() {
    clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      const run = this.run;
      if (run?.held && !run.shown) show(run);
    }, QUIET_MS);
  }
}

/**
 * Keys in the search field: a minus or equals sign that comes within a scanner's gap after the
 * keys of a code being typed into the field is part of that code (a scanner typing "BRG-00001"),
 * not the cart's key; a held-down key's repeats and presses on their own stay the cart's. A sign
 * under BURST_GAP_MS after a key is always the code's; a slower one once the run holds a few
 * characters, which a person pressing the cart's key after typing never makes within SCAN_GAP_MS.
 */
export class SearchBursts {
  private lastAt = -Infinity;
  private last: EventTarget | null = null;
  private length = 0;
  /** Whether the field's latest key came within the burst gap of the one before. */
  burst = false;

  /**
   * A Tab close behind the field's last key of text: a scanner set to end its codes with Tab, so
   * the text is looked up as Enter would. (A person's Tab after typing comes later.)
   */
  endsCode(event: KeyboardEvent): boolean {
    return event.key === "Tab" && !event.shiftKey && !event.ctrlKey && !event.altKey && this.last === event.target && event.timeStamp - this.lastAt <= SLOW_GAP_MS;
  }

  /** Times the key; true when a cart key (minus, equals) is text of the code being typed. */
  codeKey(event: KeyboardEvent): boolean {
    const cartKey = event.code === "Minus" || event.code === "Equal";
    if (MODIFIERS.has(event.key)) return false;
    const gap = this.last === event.target ? event.timeStamp - this.lastAt : Infinity;
    this.burst = gap <= BURST_GAP_MS;
    const inCode = gap <= BURST_GAP_MS || (gap <= SCAN_GAP_MS && this.length >= SIGN_AFTER);
    const text = printable(event) && !event.repeat && (!cartKey || inCode);
    // Only text typed into the field carries a code on.
    if (text) {
      this.length = gap <= SCAN_GAP_MS ? this.length + 1 : 1;
      this.lastAt = event.timeStamp;
      this.last = event.target;
    } else {
      this.length = 0;
      this.lastAt = -Infinity;
      this.last = null;
    }
    return cartKey && text;
  }
}

/**
 * The keys typed into the payment's amount, timed, so that a code a scanner typed after the
 * cashier's own keys can be told from them: the fast stretch at the end of the text (keys under
 * BURST_GAP_MS apart, from the key before the first such gap). Any key that is not text (Backspace,
 * an arrow, a paste) ends what is known.
 */
export class TypedTail {
  private keys: { ch: string; at: number }[] = [];
  private field: EventTarget | null = null;

  key(event: KeyboardEvent): void {
    if (MODIFIERS.has(event.key) || isEnter(event) || event.key === "Tab") return;
    if (event.target !== this.field) this.reset(event.target);
    if (printable(event) && !event.repeat) this.keys.push({ ch: event.key, at: event.timeStamp });
    else this.reset(event.target);
  }

  reset(field: EventTarget | null = null): void {
    this.keys = [];
    this.field = field;
  }

  /** The fast stretch at the end of `text` after slower keys, when it is long enough to be a code. */
  tail(text: string): string | undefined {
    const keys = this.keys;
    let from = keys.length - 1;
    while (from > 0 && keys[from].at - keys[from - 1].at <= BURST_GAP_MS) from--;
    const tail = keys
      .slice(from)
      .map((k) => k.ch)
      .join("");
    if (tail.length < MIN_SCAN_LENGTH || tail.length >= text.length || !text.endsWith(tail)) return undefined;
    return tail;
  }
}
