import { describe, expect, it } from "vitest";
import { isDateFormat, shownDate } from "./date-format";

const at = (y: number, m: number, d: number, h = 0, min = 0, s = 0) => new Date(Date.UTC(y, m - 1, d, h, min, s));
const DAY = at(2026, 12, 10, 8, 30, 5);
const EVENING = at(2026, 8, 3, 23, 5, 9);

describe("the text a date format shows", () => {
  // The texts LibreOffice 7.4 (id-ID) shows for these codes and values.
  it.each<[string, Date, string]>([
    ["dd/mm/yy", DAY, "10/12/26"],
    ["d/m/yyyy", EVENING, "3/8/2026"],
    ["yyyy-mm-dd", DAY, "2026-12-10"],
    ["yyyy-mm-dd h:mm:ss", DAY, "2026-12-10 8:30:05"],
    ["mm/dd/yy", DAY, "12/10/26"],
    ["DD/MM/YYYY", DAY, "10/12/2026"],
    ["[$-421]d mmmm yyyy", EVENING, "3 Agustus 2026"],
    ['[$-421]ddd", "dd mmm yy', DAY, "Kam, 10 Des 26"],
    ["[$-421]dddd", EVENING, "Senin"],
    ["[$-421]mmmmm", EVENING, "A"],
    ["[$-409]mmm d, yyyy h:mm AM/PM", DAY, "Dec 10, 2026 8:30 AM"],
    ["[$-409]mmmm", DAY, "December"],
    ["h:mm", EVENING, "23:05"],
    ["hh:mm:ss", DAY, "08:30:05"],
    ["mm:ss", DAY, "30:05"],
    ["dd.mm.yyyy hh:mm", EVENING, "03.08.2026 23:05"],
    ["h AM/PM", EVENING, "11 PM"],
    ["h AM/PM", at(2025, 1, 9), "12 AM"],
    ["m", DAY, "12"],
    ["yy", DAY, "26"],
    ['[$-421]dd mmm yyyy "jam" hh:mm', EVENING, "03 Agu 2026 jam 23:05"],
    ["[Red]dd/mm/yyyy;@", DAY, "10/12/2026"],
  ])("%s of %s shows %j", (code, date, text) => {
    expect(shownDate(date, code)).toBe(text);
  });

  // What only the computer opening the file knows: the system's short date (the built-in codes
  // 14 and 22), names of no stated language, tenths of seconds, other calendars, durations.
  it.each([
    "mm-dd-yy",
    "m/d/yy h:mm",
    "d mmmm yyyy",
    "ddd dd/mm",
    "[$-F800]dddd, mmmm dd, yyyy",
    "[$-1060000]dd/mm/yyyy",
    "[$-412]d mmmm yyyy",
    "ss.00",
    "[h]:mm:ss",
    "[DBNum1]yyyy",
    "dd/mm/yyyy 0.00",
  ])("%s shows no text the file alone tells", (code) => {
    expect(isDateFormat(code)).toBe(true);
    expect(shownDate(DAY, code)).toBeUndefined();
  });

  it.each(["General", "0.00", "#,##0", '0 "hari"', "0\\m", "@", '[$Rp-421]#,##0', ""])("%j is no date format", (code) => {
    expect(isDateFormat(code)).toBe(false);
    expect(shownDate(DAY, code)).toBeUndefined();
  });
});
