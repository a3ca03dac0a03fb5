import { afterEach, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { NumberInput } from "./NumberInput";

afterEach(cleanup);

it("shows 0 as an empty box, keeps a half-typed decimal, and takes a value set from outside", () => {
  const report = vi.fn();
  const { rerender } = render(<NumberInput data-testid="n" value={0} onChange={report} />);
  const input = screen.getByTestId("n") as HTMLInputElement;
  expect(input.value).toBe("");
  fireEvent.change(input, { target: { value: "2.50" } });
  rerender(<NumberInput data-testid="n" value={2.5} onChange={report} />);
  expect([input.value, report.mock.calls.at(-1)]).toEqual(["2.50", [2.5]]);
  rerender(<NumberInput data-testid="n" value={2500} onChange={report} />);
  expect(input.value).toBe("2500");
  fireEvent.change(input, { target: { value: "" } });
  expect(report).toHaveBeenLastCalledWith(0);
});

it("an optional field reports nothing for an empty box", () => {
  const report = vi.fn();
  render(<NumberInput data-testid="n" optional value={10} onChange={report} />);
  fireEvent.change(screen.getByTestId("n"), { target: { value: "" } });
  expect(report).toHaveBeenLastCalledWith(undefined);
});
