import { expect, it } from "vitest";
import { parseNumber, signedWholeText, wholeText } from "./quantities";

it.each([
  [-2.4, "-2", "-2"],
  [3.6, "+4", "4"],
  [0.4, "0", "0"],
  [-0.4, "0", "0"],
  [12, "+12", "12"],
  [NaN, "0", "0"],
])("%d shows signed %s and whole %s", (n, signed, whole) => {
  expect([signedWholeText(n), wholeText(n)]).toEqual([signed, whole]);
});

it.each([
  ["9.6", 9.6],
  [" 12 ", 12],
  ["", null],
  ["  ", null],
  ["1e", null],
  ["-1", -1],
])("%j reads as %j", (text, n) => {
  expect(parseNumber(text)).toBe(n);
});
