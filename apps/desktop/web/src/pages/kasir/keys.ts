// The till's one key layer: a capture-phase keydown listener on window, so the keys act before
// any field sees them. Keys are matched by event.code (the key's place), not by the character.
// A scanner's runs are read first (burst.ts): outside the search field and the payment's amount
// they are scans, or asked about when a person could have typed them; in the amount every key is
// text, and what it made is read at Enter or Tab (typed.ts).
import { useEffect, useRef } from "react";
import { BurstReader, SearchBursts, TypedTail, type ProbeVerdict } from "./burst";

export type KeyAction =
  | "shortcuts"
  | "focusSearch"
  | "park"
  | "pending"
  | "pay"
  | "quickCash"
  | "credit"
  | "discount"
  | "clear"
  | "confirm"
  | "increase"
  | "decrease"
  | "remove"
  | "up"
  | "down"
  /** The payment dialog asked whether a typed code is the product or the cash: the product. */
  | "addAsked";

const F_KEYS: Record<string, KeyAction | null> = {
  F1: "shortcuts",
  F2: "focusSearch",
  F3: "park",
  F4: "pending",
  F5: "pay",
  F6: "quickCash",
  F7: "credit",
  F8: "discount",
  F9: null,
  F10: null,
  F11: null,
  F12: "clear",
};

// The keys that edit a field; they act on the cart only while no dialog with fields is open.
const CART_KEYS: Record<string, KeyAction> = {
  Equal: "increase",
  Minus: "decrease",
  Delete: "remove",
  ArrowUp: "up",
  ArrowDown: "down",
};

export interface KeyContext {
  /** The payment dialog is open and the quick customer dialog is not. */
  confirming: boolean;
  /** A dialog whose fields the user types in is open (payment, quick customer, parked carts...). */
  fieldDialogOpen: boolean;
  /** The focused element is a field holding text: Delete edits that text, not the cart. */
  fieldHasText?: boolean;
  /** The focused element acts on Enter itself (a button, the customer search). */
  ownsEnter?: boolean;
  /** The payment dialog asks whether a typed code is the cash or the product: + takes the product. */
  asking?: boolean;
}

export interface Resolved {
  action: KeyAction | null;
}

/** The key's action; null when the layer leaves the key alone. F9 to F11 are only suppressed. */
export function resolveKey(code: string, ctx: KeyContext): Resolved | null {
  if (code in F_KEYS) return { action: F_KEYS[code] };
  if (code === "Enter" || code === "NumpadEnter") return ctx.confirming && !ctx.ownsEnter ? { action: "confirm" } : null;
  if (ctx.asking && ctx.confirming && (code === "Equal" || code === "NumpadAdd")) return { action: "addAsked" };
  if (code === "Delete" && ctx.fieldHasText) return null;
  if (code in CART_KEYS) return ctx.fieldDialogOpen ? null : { action: CART_KEYS[code] };
  return null;
}

// The till's dialogs without fields carry this marker; any other open dialog takes the field keys.
export const CART_KEYS_MARKER = "data-cart-keys";

/** A text field (input or textarea) with something in it, or selected in it. */
export function fieldHasText(target: EventTarget | null): boolean {
  if (target instanceof HTMLTextAreaElement) return target.value !== "";
  if (!(target instanceof HTMLInputElement)) return false;
  return !["checkbox", "radio", "button", "submit", "reset", "file", "range", "color"].includes(target.type) && target.value !== "";
}

// Marks an element whose own Enter handler acts (the payment dialog's customer search).
export const OWN_ENTER_MARKER = "data-own-enter";

/** A button (Enter presses it) or a marked element: Enter is theirs, not the payment's. */
export function ownsEnter(target: EventTarget | null): boolean {
  return target instanceof HTMLButtonElement || (target instanceof Element && target.closest(`[${OWN_ENTER_MARKER}]`) !== null);
}

export function fieldDialogOpen(doc: Document = document): boolean {
  return Array.from(doc.querySelectorAll('[role="dialog"]')).some((d) => !d.querySelector(`[${CART_KEYS_MARKER}]`));
}

// Marks a dialog that a scan may come into (the payment dialog, the unit choice, the shortcut
// list); with any other dialog open, keys are typing.
export const TAKES_SCANS_MARKER = "data-takes-scans";

/** Where a scanner's burst is a scan: no dialog open, or only dialogs that take scans. */
export function takesScans(doc: Document = document): boolean {
  return Array.from(doc.querySelectorAll('[role="dialog"]')).every((d) => d.querySelector(`[${TAKES_SCANS_MARKER}]`));
}

export interface ScanKeys {
  /** The till's search field: scans typed there take its own road (Enter looks them up). */
  searchField: () => HTMLElement | null;
  /** Keys of the search field, timed: a code's minus and equals signs are its own. */
  searchBursts: SearchBursts;
  /** The payment's amount: its keys are text, and what they made is read at Enter or Tab (typed.ts). */
  amountField: () => HTMLElement | null;
  amountTail: TypedTail;
  /** Tab in the amount: true when the screen takes it (the typed text is read first). */
  onAmountTab: () => boolean;
  /** A scanner's Tab in the search field: its text is looked up as Enter would. */
  onSearchTab: () => void;
  onScan: (code: string) => void;
  /** A run a person may have typed: whether it, or else its fast tail, is a product's code (then it is in the cart). */
  onProbe: (code: string, tail?: string) => Promise<ProbeVerdict>;
}

/** Installs the layer while the till is shown; `onAction` and `scans` are read at each key press. */
export function useTillKeys(confirming: () => boolean, onAction: (action: KeyAction) => void, scans?: ScanKeys, asking: () => boolean = () => false): void {
  const latest = useRef({ confirming, onAction, scans, asking });
  latest.current = { confirming, onAction, scans, asking };
  useEffect(() => {
    const reader = new BurstReader({
      scan: (code) => latest.current.scans?.onScan(code),
      probe: (code, tail) => latest.current.scans?.onProbe(code, tail) ?? Promise.resolve("typed"),
    });
    const onKeyDown = (event: KeyboardEvent) => {
      const resolved = resolveKey(event.code, {
        confirming: latest.current.confirming(),
        fieldDialogOpen: fieldDialogOpen(),
        fieldHasText: fieldHasText(event.target),
        ownsEnter: ownsEnter(event.target),
        asking: latest.current.asking(),
      });
      const scans = latest.current.scans;
      if (scans) {
        if (event.target === scans.searchField()) {
          reader.end();
          if (scans.searchBursts.endsCode(event) && (event.target as HTMLInputElement).value.trim() !== "") {
            event.preventDefault();
            event.stopPropagation();
            return scans.onSearchTab();
          }
          if (scans.searchBursts.codeKey(event)) return;
        } else if (event.target === scans.amountField()) {
          reader.end();
          scans.amountTail.key(event);
          if (event.key === "Tab" && !event.shiftKey && scans.onAmountTab()) {
            event.preventDefault();
            event.stopPropagation();
            return;
          }
        } else if (takesScans()) {
          const cartKey = resolved?.action === "increase" || resolved?.action === "decrease";
          if (reader.keydown(event, cartKey) !== "none") return;
        } else reader.end();
      }
      if (!resolved) return;
      event.preventDefault();
      event.stopPropagation();
      // A held key repeats; one press is one action for the keys that send or open.
      if (resolved.action && !(event.repeat && !REPEATABLE.has(resolved.action))) latest.current.onAction(resolved.action);
    };
    // A run typed into a field is over once the focus leaves it (Tab, a click): its held keys go
    // in before the field's own leaving reads it.
    const onFocusOut = (event: FocusEvent) => reader.leave(event.target);
    const onPointerDown = () => reader.end();
    window.addEventListener("keydown", onKeyDown, { capture: true });
    window.addEventListener("focusout", onFocusOut, { capture: true });
    window.addEventListener("pointerdown", onPointerDown, { capture: true });
    return () => {
      window.removeEventListener("keydown", onKeyDown, { capture: true });
      window.removeEventListener("focusout", onFocusOut, { capture: true });
      window.removeEventListener("pointerdown", onPointerDown, { capture: true });
      reader.end();
    };
  }, []);
}

const REPEATABLE = new Set<KeyAction>(["increase", "decrease", "up", "down"]);
