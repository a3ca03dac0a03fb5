import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { Button } from "./Button";
import { ConfirmDialog } from "./ConfirmDialog";
import { DateInput } from "./DateInput";
import { Dialog } from "./Dialog";
import { TextInput } from "./TextInput";

afterEach(cleanup);

const escape = () => fireEvent.keyDown(window, { key: "Escape" });

describe("Dialog", () => {
  it("Escape closes only the topmost open dialog and is kept from the page", () => {
    const outer = vi.fn();
    const inner = vi.fn();
    const { rerender } = render(
      <Dialog open onClose={outer} title="Luar">
        isi
      </Dialog>,
    );
    rerender(
      <>
        <Dialog open onClose={outer} title="Luar" />
        <Dialog open onClose={inner} title="Dalam" />
      </>,
    );
    const event = new KeyboardEvent("keydown", { key: "Escape", cancelable: true });
    window.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    expect([inner.mock.calls.length, outer.mock.calls.length]).toEqual([1, 0]);

    rerender(<Dialog open onClose={outer} title="Luar" />);
    escape();
    expect(outer).toHaveBeenCalledTimes(1);
  });

  it("keeps the focus inside: it takes it on opening, Tab and Shift+Tab go round, and closing gives it back", () => {
    // jsdom lays nothing out; every element counts as shown.
    const rects = vi.spyOn(HTMLElement.prototype, "getClientRects").mockReturnValue([{}] as unknown as DOMRectList);
    const { rerender, getByTestId } = render(
      <>
        <button data-testid="behind">Menu</button>
        <Dialog open={false} onClose={() => undefined} title="Bayar" />
      </>,
    );
    const behind = getByTestId("behind");
    behind.focus();
    const page = (open: boolean) => (
      <>
        <button data-testid="behind">Menu</button>
        <Dialog open={open} onClose={() => undefined} title="Bayar">
          <input data-testid="first" />
          <button disabled>Mati</button>
          <button data-testid="last">Konfirmasi</button>
        </Dialog>
      </>
    );
    rerender(page(true));
    const dialog = screen.getByRole("dialog");
    expect(document.activeElement).toBe(dialog);
    const tab = (shiftKey = false) => fireEvent.keyDown(window, { key: "Tab", shiftKey });
    tab();
    // From the dialog itself the first control (the close button) takes the focus.
    expect(document.activeElement).toBe(screen.getByLabelText("Tutup"));
    getByTestId("last").focus();
    tab();
    expect(document.activeElement).toBe(screen.getByLabelText("Tutup"));
    tab(true);
    expect(document.activeElement).toBe(getByTestId("last"));
    // Focus that got behind the backdrop comes back in.
    behind.focus();
    tab(true);
    expect(document.activeElement).toBe(getByTestId("last"));
    rerender(page(false));
    expect(document.activeElement).toBe(behind);
    rects.mockRestore();
  });

  it("draws nothing when closed, and Escape then does nothing", () => {
    const onClose = vi.fn();
    render(<Dialog open={false} onClose={onClose} title="Tertutup" />);
    expect(screen.queryByRole("dialog")).toBeNull();
    const event = new KeyboardEvent("keydown", { key: "Escape", cancelable: true });
    window.dispatchEvent(event);
    expect([onClose.mock.calls.length, event.defaultPrevented]).toEqual([0, false]);
  });

  it("the close button closes", () => {
    const onClose = vi.fn();
    render(<Dialog open onClose={onClose} title="Judul" />);
    fireEvent.click(screen.getByLabelText("Tutup"));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe("ConfirmDialog", () => {
  it("while its action runs it reads Menghapus... and ignores buttons, close and Escape", () => {
    const onConfirm = vi.fn();
    const onCancel = vi.fn();
    render(<ConfirmDialog open loading message="Hapus produk?" onConfirm={onConfirm} onCancel={onCancel} />);
    fireEvent.click(screen.getByText("Menghapus..."));
    fireEvent.click(screen.getByText("Batal"));
    fireEvent.click(screen.getByLabelText("Tutup"));
    escape();
    expect([onConfirm.mock.calls.length, onCancel.mock.calls.length]).toEqual([0, 0]);
    expect(screen.getByText("Menghapus...").closest("button")!.disabled).toBe(true);
  });

  it("otherwise confirms, cancels, and Escape cancels", () => {
    const onConfirm = vi.fn();
    const onCancel = vi.fn();
    render(<ConfirmDialog open error="Produk dipakai" message="Hapus?" onConfirm={onConfirm} onCancel={onCancel} />);
    expect(screen.getByText("Konfirmasi")).toBeTruthy();
    expect(screen.getByText("Produk dipakai")).toBeTruthy();
    fireEvent.click(screen.getByText("Ya, hapus"));
    fireEvent.click(screen.getByText("Batal"));
    escape();
    expect([onConfirm.mock.calls.length, onCancel.mock.calls.length]).toEqual([1, 2]);
  });
});

it("a disabled button ignores clicks", () => {
  const onClick = vi.fn();
  render(
    <Button disabled onClick={onClick}>
      Simpan
    </Button>,
  );
  fireEvent.click(screen.getByText("Simpan"));
  expect(onClick).not.toHaveBeenCalled();
});

describe("TextInput", () => {
  it.each([
    ["a number field", { type: "number" }, true],
    ["a numeric text field", { inputMode: "numeric" as const }, true],
    ["a decimal text field", { inputMode: "decimal" as const }, true],
    ["a text field", {}, false],
  ])("%s selects its content on focus: %s", (_label, props, selects) => {
    const onFocus = vi.fn();
    render(<TextInput data-testid="f" defaultValue="15000" onFocus={onFocus} {...props} />);
    const input = screen.getByTestId("f") as HTMLInputElement;
    const select = vi.spyOn(input, "select");
    fireEvent.focus(input);
    expect(select).toHaveBeenCalledTimes(selects ? 1 : 0);
    expect(onFocus).toHaveBeenCalledTimes(1);
  });
});

describe("DateInput", () => {
  function Owner({ initial, report }: { initial: string; report: (v: string) => void }) {
    const [value, setValue] = useState(initial);
    return (
      <DateInput
        data-testid="d"
        value={value}
        onChange={(v) => {
          report(v);
          setValue(v);
        }}
      />
    );
  }

  it("reports a complete valid date at once and shows it again on blur", () => {
    const report = vi.fn();
    render(<Owner initial="" report={report} />);
    const input = screen.getByTestId("d") as HTMLInputElement;
    expect(input.placeholder).toBe("dd/mm/yyyy");
    fireEvent.change(input, { target: { value: "25122024" } });
    expect(input.value).toBe("25/12/2024");
    expect(report).toHaveBeenLastCalledWith("2024-12-25");
    fireEvent.change(input, { target: { value: "0102x2024" } });
    fireEvent.blur(input);
    expect(input.value).toBe("01/02/2024");
    expect(report).toHaveBeenLastCalledWith("2024-02-01");
  });

  it("an incomplete date is dropped on blur and nothing is reported", () => {
    const report = vi.fn();
    render(<Owner initial="2024-05-01" report={report} />);
    const input = screen.getByTestId("d") as HTMLInputElement;
    expect(input.value).toBe("01/05/2024");
    fireEvent.change(input, { target: { value: "3102202" } });
    expect(input.value).toBe("31/02/202");
    fireEvent.blur(input);
    expect(input.value).toBe("01/05/2024");
    expect(report).not.toHaveBeenCalled();
  });

  it("a blank field reports an empty value", () => {
    const report = vi.fn();
    render(<Owner initial="2024-05-01" report={report} />);
    const input = screen.getByTestId("d") as HTMLInputElement;
    fireEvent.change(input, { target: { value: "" } });
    fireEvent.blur(input);
    expect(report).toHaveBeenLastCalledWith("");
    expect(input.value).toBe("");
  });
});
