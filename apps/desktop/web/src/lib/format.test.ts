import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { firstOfMonthText, formatDate, formatDateTime, formatMoney, formatQty, localDayText, maskDate, parseDate, todayText } from "./format";

describe("formatMoney", () => {
  it.each([
    [25000, "Rp\u00a025.000"],
    [1234567.5, "Rp\u00a01.234.568"],
    [0, "Rp\u00a00"],
    [0.5, "Rp\u00a01"],
    [-2.5, "-Rp\u00a03"],
    [-15000, "-Rp\u00a015.000"],
    [-0.4, "Rp\u00a00"],
    [999, "Rp\u00a0999"],
    [NaN, "Rp\u00a00"],
    [undefined, "Rp\u00a00"],
  ])("%s is %j", (n, text) => {
    expect(formatMoney(n)).toBe(text);
  });
});

describe("formatQty", () => {
  it.each([
    [1500, "1500"],
    [1234.5, "1.234,5"],
    [0.125, "0,13"],
    [2.5, "2,5"],
    [2.999, "3"],
    [-1.25, "-1,25"],
    [-0.001, "0"],
    [0, "0"],
  ])("%s is %j", (n, text) => {
    expect(formatQty(n)).toBe(text);
  });
});

describe("parseDate and maskDate", () => {
  it.each([
    ["1/2/2024", "2024-02-01"],
    [" 29/02/2024 ", "2024-02-29"],
    ["31/02/2024", null],
    ["29/02/2023", null],
    ["31/04/2024", null],
    ["2024-02-01", null],
    ["00/01/2024", null],
    ["10/13/2024", null],
    ["01/01/0099", null],
    ["01/01/0100", "0100-01-01"],
    ["1/1/24", null],
  ])("parseDate(%j) is %j", (text, value) => {
    expect(parseDate(text)).toBe(value);
  });

  it.each([
    ["25122024", "25/12/2024"],
    ["123", "12/3"],
    ["12", "12"],
    ["1234", "12/34"],
    ["12345", "12/34/5"],
    ["25/12/2024999", "25/12/2024"],
    ["ab", ""],
  ])("maskDate(%j) is %j", (text, masked) => {
    expect(maskDate(text)).toBe(masked);
  });
});

// The server writes "YYYY-MM-DD HH:MM:SS" in UTC; the client shows local time.
describe.each([
  ["UTC", { stampDate: "01/05/2024", stampTime: "01/05/2024 23:30", offset: "01/05/2024 03:00", stampDay: "2024-05-01", noonDay: "2024-05-01" }],
  ["Asia/Jakarta", { stampDate: "02/05/2024", stampTime: "02/05/2024 06:30", offset: "01/05/2024 10:00", stampDay: "2024-05-02", noonDay: "2024-05-01" }],
  ["America/New_York", { stampDate: "01/05/2024", stampTime: "01/05/2024 19:30", offset: "30/04/2024 23:00", stampDay: "2024-05-01", noonDay: "2024-05-01" }],
])("dates in %s", (zone, expected) => {
  let saved: string | undefined;
  beforeAll(() => {
    saved = process.env.TZ;
    process.env.TZ = zone;
  });
  afterAll(() => {
    process.env.TZ = saved;
  });

  it("a server timestamp shows its local date and time", () => {
    expect(formatDate("2024-05-01 23:30:00")).toBe(expected.stampDate);
    expect(formatDateTime("2024-05-01 23:30:00")).toBe(expected.stampTime);
  });

  it("the local day of a stored moment, a stored day as it is", () => {
    expect([localDayText("2024-05-01 23:30:00"), localDayText("2024-05-01 12:00:00"), localDayText("2024-05-01")]).toEqual([
      expected.stampDay,
      expected.noonDay,
      "2024-05-01",
    ]);
    expect([localDayText(""), localDayText(null), localDayText("kemarin")]).toEqual([null, null, null]);
  });

  it.each([
    ["2024-05-01", "01/05/2024"],
    ["2024-05-01T23:30:00", "01/05/2024"],
    ["2024-05-01T23:30:00Z", "01/05/2024"],
    ["", ""],
    [null, ""],
    ["kemarin", "kemarin"],
  ])("formatDate(%j) keeps its own digits", (value, text) => {
    expect(formatDate(value)).toBe(text);
  });

  it("date-time texts of the other forms", () => {
    expect(formatDateTime("2024-05-01T23:30:00")).toBe("01/05/2024 23:30");
    // A stored day has no hour: none is shown, whatever the zone.
    expect(formatDateTime("2024-05-01")).toBe("01/05/2024");
    expect(formatDateTime("2024-05-01T05:00:00+02:00")).toBe(expected.offset);
    expect(formatDateTime("")).toBe("-");
    expect(formatDateTime(undefined)).toBe("-");
    expect(formatDateTime("bukan tanggal")).toBe("bukan tanggal");
  });

  it("today and the first of the month are local days", () => {
    const lateEvening = new Date(2024, 0, 31, 23, 59);
    expect([todayText(lateEvening), firstOfMonthText(lateEvening)]).toEqual(["2024-01-31", "2024-01-01"]);
    expect(formatDate(new Date(2024, 6, 4, 0, 10))).toBe("04/07/2024");
    expect(formatDate(new Date(NaN))).toBe("");
  });
});
