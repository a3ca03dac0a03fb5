import { describe, expect, it } from "vitest";
import { isBlankImage } from "./exports";

describe("a PDF slice past the canvas limit", () => {
  const pixels = (count: number, painted: number[] = []) => {
    const data = new Uint8ClampedArray(count * 4);
    for (const p of painted) data.set([255, 255, 255, 255], p * 4);
    return data;
  };

  it.each([
    ["nothing drawn", pixels(10_000), true],
    ["an empty canvas", pixels(0), true],
    ["a white page", pixels(10_000).fill(255), false],
    ["one drawn pixel", pixels(1024, [1000]), false],
  ])("%s: blank %j", (_name, data, blank) => expect(isBlankImage(data)).toBe(blank));
});
