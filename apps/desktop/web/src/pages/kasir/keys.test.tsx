import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, render, renderHook } from "@testing-library/react";
import { SearchBursts, TypedTail } from "./burst";
import { ownsEnter, resolveKey, useTillKeys, type KeyAction, type ScanKeys } from "./keys";

afterEach(cleanup);

describe("resolveKey", () => {
  const none = { confirming: false, fieldDialogOpen: false };
  const paying = { confirming: true, fieldDialogOpen: true };
  it.each([
    ["F1", none, "shortcuts"],
    ["F5", paying, "pay"],
    ["F6", paying, "quickCash"],
    ["F9", none, null],
    ["F11", paying, null],
    ["F12", none, "clear"],
    ["Equal", none, "increase"],
    ["Minus", none, "decrease"],
    ["Delete", none, "remove"],
    ["ArrowUp", none, "up"],
    ["ArrowDown", none, "down"],
  ] as const)("%s acts: %s", (code, ctx, action) => {
    expect(resolveKey(code, ctx)).toEqual({ action });
  });

  it.each([
    ["Enter outside the payment dialog", "Enter", none],
    ["Minus in a dialog with fields", "Minus", paying],
    ["Equal in a dialog with fields", "Equal", { confirming: false, fieldDialogOpen: true }],
    ["Delete in a dialog with fields", "Delete", paying],
    ["ArrowDown in a dialog with fields", "ArrowDown", paying],
    ["the numpad minus", "NumpadSubtract", none],
    ["a letter", "KeyA", none],
    ["Backspace", "Backspace", none],
    ["Escape", "Escape", paying],
    ["Delete in a field holding text", "Delete", { ...none, fieldHasText: true }],
  ])("%s is left alone", (_label, code, ctx) => {
    expect(resolveKey(code, ctx)).toBeNull();
  });

  it("while the payment asks whether a typed code is the cash or the product, + (either key) takes the product", () => {
    for (const code of ["Equal", "NumpadAdd"]) expect(resolveKey(code, { ...paying, asking: true })).toEqual({ action: "addAsked" });
    expect(resolveKey("Equal", paying)).toBeNull();
    expect(resolveKey("Enter", { ...paying, asking: true })).toEqual({ action: "confirm" });
  });

  it("Enter confirms while paying, unless the focused element acts on it itself", () => {
    expect(resolveKey("Enter", paying)).toEqual({ action: "confirm" });
    expect(resolveKey("NumpadEnter", paying)).toEqual({ action: "confirm" });
    expect(resolveKey("Enter", { ...paying, ownsEnter: true })).toBeNull();
  });

  it("buttons and marked fields own their Enter; plain fields do not", () => {
    const { container } = render(
      <div>
        <button type="button">Transfer</button>
        <div data-own-enter="">
          <input data-testid="search" />
        </div>
        <input data-testid="amount" />
      </div>,
    );
    const [button] = container.getElementsByTagName("button");
    const [search, amount] = container.getElementsByTagName("input");
    expect([ownsEnter(button), ownsEnter(search), ownsEnter(amount), ownsEnter(null)]).toEqual([true, true, false, false]);
  });
});

describe("the key layer", () => {
  function setup(confirming = false) {
    const actions: KeyAction[] = [];
    renderHook(() => useTillKeys(() => confirming, (a) => actions.push(a)));
    const { getByTestId } = render(<input data-testid="f" />);
    const field = getByTestId("f") as HTMLInputElement;
    const fieldSaw = vi.fn();
    field.addEventListener("keydown", fieldSaw);
    const press = (code: string, init: KeyboardEventInit = {}) => {
      const event = new KeyboardEvent("keydown", { code, key: code, bubbles: true, cancelable: true, ...init });
      field.dispatchEvent(event);
      return event.defaultPrevented;
    };
    return { actions, press, fieldSaw };
  }

  it("acts before the focused field sees the key and suppresses its effect", () => {
    const { actions, press, fieldSaw } = setup();
    expect([press("Minus", { key: "-" }), press("Equal", { key: "+", shiftKey: true }), press("F5"), press("F10")]).toEqual([true, true, true, true]);
    expect(actions).toEqual(["decrease", "increase", "pay"]);
    expect(fieldSaw).not.toHaveBeenCalled();
    expect(press("KeyA", { key: "a" })).toBe(false);
    expect(fieldSaw).toHaveBeenCalledTimes(1);
  });

  it("leaves = - Delete and the arrows to a field while a dialog with fields is open", () => {
    const { actions, press } = setup(true);
    const dialog = render(<div role="dialog" />);
    expect([press("Minus"), press("Delete"), press("ArrowUp")]).toEqual([false, false, false]);
    expect([press("F3"), press("Enter")]).toEqual([true, true]);
    expect(actions).toEqual(["park", "confirm"]);
    dialog.unmount();
    // A dialog without fields (marked) keeps the cart keys.
    render(
      <div role="dialog">
        <span data-cart-keys="" />
      </div>,
    );
    expect(press("Delete")).toBe(true);
    expect(actions).toEqual(["park", "confirm", "remove"]);
  });

  it("Delete edits a field holding text and acts on the cart once the field is empty", () => {
    const { actions, press, fieldSaw } = setup();
    const field = document.querySelector<HTMLInputElement>('[data-testid="f"]')!;
    field.value = "899-tidak-ada";
    expect(press("Delete")).toBe(false);
    expect(fieldSaw).toHaveBeenCalledTimes(1);
    field.value = "";
    expect(press("Delete")).toBe(true);
    expect(actions).toEqual(["remove"]);
  });

  it("a held Enter confirms once; a held plus keeps counting", () => {
    const { actions, press } = setup(true);
    render(<div role="dialog" />);
    press("Enter");
    expect(press("Enter", { repeat: true })).toBe(true);
    cleanup();
    const other = setup();
    other.press("Equal");
    other.press("Equal", { repeat: true });
    other.press("Delete");
    other.press("Delete", { repeat: true });
    expect([actions, other.actions]).toEqual([["confirm"], ["increase", "increase", "remove"]]);
  });

  it("in the payment's amount a scanner's keys go in as typed, and Tab is the screen's when it takes it; a scanner's Tab in the search looks its text up", () => {
    const actions: KeyAction[] = [];
    const { getByTestId } = render(
      <div role="dialog">
        <span data-takes-scans="" />
        <input data-testid="search" />
        <input data-testid="amount" data-till-amount="" />
      </div>,
    );
    const search = getByTestId("search") as HTMLInputElement;
    const amount = getByTestId("amount") as HTMLInputElement;
    const amountTail = new TypedTail();
    const calls = { tab: 0, searchTab: 0, scans: [] as string[] };
    let takeTab = true;
    const scans: ScanKeys = {
      searchField: () => search,
      searchBursts: new SearchBursts(),
      amountField: () => amount,
      amountTail,
      onAmountTab: () => (calls.tab++, takeTab),
      onSearchTab: () => calls.searchTab++,
      onScan: (code) => calls.scans.push(code),
      onProbe: async () => "typed",
    };
    renderHook(() => useTillKeys(() => true, (a) => actions.push(a), scans));
    const key = (target: HTMLElement, key: string, at: number) => {
      const event = new KeyboardEvent("keydown", { key, code: key === "Tab" ? "Tab" : "", bubbles: true, cancelable: true });
      Object.defineProperty(event, "timeStamp", { value: at });
      target.dispatchEvent(event);
      return event.defaultPrevented;
    };
    // Three ms a key: none is held back from the field.
    const held = [..."899300300001"].map((ch, i) => key(amount, ch, 1000 + 3 * i));
    expect(held.every((prevented) => !prevented)).toBe(true);
    expect(calls.scans).toEqual([]);
    expect(key(amount, "Tab", 1040)).toBe(true);
    takeTab = false;
    expect(key(amount, "Tab", 1080)).toBe(false);
    expect(calls.tab).toBe(2);
    // The search field: the scanner's Tab, 90 ms behind its last key.
    search.value = "899300300001";
    [..."899300300001"].forEach((ch, i) => key(search, ch, 5000 + 90 * i));
    expect(key(search, "Tab", 5000 + 90 * 12)).toBe(true);
    expect(calls.searchTab).toBe(1);
  });

  it("is gone when the till is left", () => {
    const actions: KeyAction[] = [];
    const hook = renderHook(() => useTillKeys(() => false, (a) => actions.push(a)));
    hook.unmount();
    const event = new KeyboardEvent("keydown", { code: "F5", cancelable: true });
    window.dispatchEvent(event);
    expect([actions, event.defaultPrevented]).toEqual([[], false]);
  });
});
