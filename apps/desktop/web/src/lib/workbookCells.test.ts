import { describe, expect, it } from "vitest";
import { numberText, optionalTextCell, productTypeCell, textCell, yesNoCell, type Cell } from "./workbookCells";

describe("cell readers", () => {
  it.each<[Cell, string, string | undefined]>([
    [null, "", undefined],
    [undefined, "", undefined],
    ["", "", undefined],
    ["  Teh  ", "Teh", "Teh"],
    ["   ", "", undefined],
    [12, "12", "12"],
    [true, "true", "true"],
  ])("text %j reads %j (optional %j)", (value, text, optional) => {
    expect(textCell(value)).toBe(text);
    expect(optionalTextCell(value)).toBe(optional);
  });

  it.each<[Cell, boolean, boolean]>([
    ["nonaktif", true, false],
    ["Ya", false, true],
    [" TIDAK ", true, false],
    ["aktif", false, true],
    [1, false, true],
    [0, true, false],
    [true, false, true],
    ["", true, true],
    [null, false, false],
    ["mungkin", true, true],
    ["mungkin", false, false],
  ])("yes/no %j with default %j reads %j", (value, fallback, expected) => {
    expect(yesNoCell(value, fallback)).toBe(expected);
  });

  it.each<[string, number | undefined | RegExp]>([
    ["", undefined],
    ["45000", 45000],
    [" 7.25 ", 7.25],
    ["0.500", 0.5],
    ["1e3", 1000],
    ["-4.25", -4.25],
    ["1.000.000", 1000000],
    ["9500,5", 9500.5],
    ["12,0", 12],
    ["2,5", 2.5],
    ["12.500,00", 12500],
    ["1234,567", 1234.567],
    ["27.500", /^"27\.500" bisa dibaca 27500 atau 27,5\. Ketik 27500 atau 27,5 sesuai maksudnya\.$/],
    ["1.250", /bisa dibaca 1250 atau 1,25/],
    ["100.000", /bisa dibaca 100000 atau 100\./],
    ["1,250", /bisa dibaca 1250 atau 1,25/],
    ["1,000,000", /^"1,000,000" bukan angka\. Ketik angka saja/],
    ["Rp 27.500", /bukan angka/],
    ["12abc", /bukan angka/],
    ["Infinity", /bukan angka/],
    ["1e999", /bukan angka/],
    // A refusal quotes at most 100 characters of a cell, and says how long it is.
    ["Rp 27.500 ".repeat(30) + "dst", /^"(Rp 27\.500 ){10}\.\.\." \(303 karakter\) bukan angka\. /],
  ])("the text %j in a number column reads %s", (text, expected) => {
    const read = numberText(text);
    if (expected instanceof RegExp) expect("problem" in read && read.problem).toMatch(expected);
    else expect(read).toEqual(expected === undefined ? {} : { value: expected });
  });

  it.each<[Cell, string]>([
    ["jasa", "jasa"],
    ["Jasa", "jasa"],
    [" JASA ", "jasa"],
    ["barang", "barang"],
    ["jasa pijat", "barang"],
    ["", "barang"],
  ])("tipe %j is %j", (value, expected) => {
    expect(productTypeCell(value)).toBe(expected);
  });
});
