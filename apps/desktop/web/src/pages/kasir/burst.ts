// Barcode scanner bursts. A scanner types its code as one burst of keys, each under about 30 ms
// after the one before, and ends it with Enter; a person never types that fast for long. Outside
// the search field such a burst is a scan wherever the focus is, never an amount, a discount or a
// quantity: the keys after the first are held out of the field, the first is taken back, and the
// field keeps what it held. A fast run that ends without Enter was typing after all: it goes in.
// Times are the events' own, so a busy page that handles the keys late still sees the burst.

export const BURST_GAP_MS = 30;
/** The fewest characters a burst needs to be a scan. */
export const MIN_SCAN_LENGTH = 4;
/** A held run still without its Enter this long after its last key was typed, not scanned. */
export const QUIET_MS = 80;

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
  /** The keys after the first are kept out of the field while the run may be a scan. */
  held: boolean;
  /** The held keys were typed into the field after a quiet moment. */
  shown: boolean;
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

const restore = (run: Run) => run.field && run.before && write(run.field, run.before.value, run.before.start, run.before.end);

function show(run: Run) {
  if (!run.field || !run.before) return;
  const { value, start, end } = run.before;
  const typed = run.chars.join("");
  write(run.field, value.slice(0, start) + typed + value.slice(end), start + typed.length);
  run.shown = true;
}

/** What the key layer does with a key after the reader saw it. */
export type BurstVerdict = "taken" | "none";

export class BurstReader {
  private run: Run | null = null;
  private timer: ReturnType<typeof setTimeout> | undefined;

  constructor(private readonly onScan: (code: string) => void) {}

  /**
   * A keydown at the window, before anything else sees it. "taken": the reader acted on it and
   * suppressed it; nothing else may. "none": the key goes on as if the reader were not there.
   */
  keydown(event: KeyboardEvent): BurstVerdict {
    if (MODIFIERS.has(event.key)) return "none";
    if (isEnter(event)) return this.enter(event);
    if (!printable(event)) {
      this.end();
      return "none";
    }
    const at = event.timeStamp;
    const run = this.run;
    if (run && run.target === event.target && at - run.lastAt <= BURST_GAP_MS) {
      event.preventDefault();
      event.stopPropagation();
      if (!run.held || run.shown) restore(run);
      run.held = true;
      run.shown = false;
      run.chars.push(event.key);
      run.lastAt = at;
      this.waitForQuiet();
      return "taken";
    }
    this.end();
    const field = textField(event.target);
    this.run = { chars: [event.key], lastAt: at, target: event.target, field, before: field ? snapshot(field) : null, held: false, shown: false };
    return "none";
  }

  /** Ends the run at hand (a held run goes into its field); the reader stays usable. */
  end(): void {
    clearTimeout(this.timer);
    const run = this.run;
    this.run = null;
    if (run?.held && !run.shown) show(run);
  }

  private enter(event: KeyboardEvent): BurstVerdict {
    clearTimeout(this.timer);
    const run = this.run;
    this.run = null;
    if (!run) return "none";
    const burst = event.target === run.target && event.timeStamp - run.lastAt <= BURST_GAP_MS;
    if (burst && run.chars.length >= MIN_SCAN_LENGTH) {
      event.preventDefault();
      event.stopPropagation();
      restore(run);
      this.onScan(run.chars.join(""));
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

  private waitForQuiet() {
    clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      const run = this.run;
      if (run?.held && !run.shown) show(run);
    }, QUIET_MS);
  }
}

/**
 * Keys in the search field: a minus or equals sign that comes within the burst gap after a key
 * of a code being typed into the field is part of that code (a scanner typing "BRG-00001"), not
 * the cart's key; a held-down key's repeats and presses on their own stay the cart's.
 */
export class SearchBursts {
  private lastAt = -Infinity;
  private last: EventTarget | null = null;
  /** Whether the field's latest key came within the burst gap of the one before. */
  burst = false;

  /** Times the key; true when a cart key (minus, equals) is text of the code being typed. */
  codeKey(event: KeyboardEvent): boolean {
    const cartKey = event.code === "Minus" || event.code === "Equal";
    if (MODIFIERS.has(event.key)) return false;
    this.burst = this.last === event.target && event.timeStamp - this.lastAt <= BURST_GAP_MS;
    const text = printable(event) && !event.repeat && (!cartKey || this.burst);
    // Only text typed into the field carries a code on.
    if (text) {
      this.lastAt = event.timeStamp;
      this.last = event.target;
    } else {
      this.lastAt = -Infinity;
      this.last = null;
    }
    return cartKey && text;
  }
}
