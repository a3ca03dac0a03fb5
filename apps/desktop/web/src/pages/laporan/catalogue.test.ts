import { describe, expect, it } from "vitest";
import { pagerState, presetRange, visibleCatalogue } from "./catalogue";

describe("catalogue", () => {
  it("lists the tax report third in Penjualan only while tax is on", () => {
    const ids = (tax: boolean) => visibleCatalogue(tax).map((g) => g.reports.map((r) => r.id));
    expect(ids(true)[0]).toEqual(["penjualan", "penjualan-metode-bayar", "pajak", "retur-penjualan"]);
    expect(ids(false)[0]).toEqual(["penjualan", "penjualan-metode-bayar", "retur-penjualan"]);
    expect(ids(true).flat()).toHaveLength(17);
    expect(visibleCatalogue(false).map((g) => g.label)).toEqual(["Penjualan", "Pembelian", "Persediaan", "Keuangan"]);
  });
});

describe("date presets", () => {
  const jan15 = new Date(2025, 0, 15, 10, 0);
  it.each([
    ["today", "2025-01-15", "2025-01-15"],
    ["month", "2025-01-01", "2025-01-15"],
    ["last-month", "2024-12-01", "2024-12-31"],
  ] as const)("%s on 15 January 2025 types %s to %s", (preset, from, to) => {
    expect(presetRange(preset, jan15)).toEqual({ from, to });
  });

  it("last month of a leap March ends on 29 February", () => {
    expect(presetRange("last-month", new Date(2024, 2, 31))).toEqual({ from: "2024-02-01", to: "2024-02-29" });
  });
});

describe("pager", () => {
  it.each([
    [0, 1, null],
    [1, 1, { text: "1 data", buttons: false, pages: 1 }],
    [25, 1, { text: "25 data", buttons: false, pages: 1 }],
    [26, 1, { text: "Halaman 1 / 2 · baris 1–25 dari 26", buttons: true, pages: 2 }],
    [26, 2, { text: "Halaman 2 / 2 · baris 26–26 dari 26", buttons: true, pages: 2 }],
    [100, 3, { text: "Halaman 3 / 4 · baris 51–75 dari 100", buttons: true, pages: 4 }],
  ])("total %j on page %j", (total, page, state) => expect(pagerState(total, page)).toEqual(state));
});
