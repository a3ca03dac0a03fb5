import { describe, expect, it } from "vitest";
import { dashboardCards, LINE_NOTE } from "./dashboard";

const notes = (cards: ReturnType<typeof dashboardCards>) => Object.fromEntries(cards.filter((c) => c.note).map((c) => [c.label, c.note]));

describe("dashboard cards", () => {
  it.each([
    ["no sales", {}, {}],
    ["lines that make the day's sales", { sales_today: 120000, sales_barang_today: 100000, sales_jasa_today: 20000 }, {}],
    ["a receipt discount", { sales_today: 115000, sales_barang_today: 100000, sales_jasa_today: 20000 }, { "Penjualan Barang": LINE_NOTE, "Penjualan Jasa": LINE_NOTE }],
    ["tax on top", { sales_today: 66600, sales_barang_today: 45000, sales_jasa_today: 20000 }, { "Penjualan Barang": LINE_NOTE, "Penjualan Jasa": LINE_NOTE }],
  ])("%s", (_, dashboard, want) => {
    expect(notes(dashboardCards(dashboard, 0))).toEqual(want);
  });

  it("shows each figure under its label", () => {
    const cards = dashboardCards({ sales_today: 66600, transactions_today: 2, sales_barang_today: 45000, sales_jasa_today: 20000, receivables_due: 1 }, 3);
    expect(cards.map((c) => [c.label, c.value])).toEqual([
      ["Penjualan Hari Ini", "Rp\u00a066.600"],
      ["Transaksi Hari Ini", "2"],
      ["Penjualan Barang", "Rp\u00a045.000"],
      ["Penjualan Jasa", "Rp\u00a020.000"],
      ["Piutang Jatuh Tempo", "1"],
      ["Stok Menipis", "3"],
      ["Hutang Jatuh Tempo", "0"],
    ]);
  });
});
