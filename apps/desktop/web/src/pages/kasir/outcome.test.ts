import { describe, expect, it } from "vitest";
import { MISSED_SCAN_TEXT } from "./checkout";
import { saleStateText, soldText, tellingOf } from "./outcome";

describe("what the till says of a sale", () => {
  it.each<[string, Parameters<typeof tellingOf>[0], boolean, ReturnType<typeof tellingOf>]>([
    ["stored: said as the cart emptied", { sold: { id: "s", invoice_no: "JL-1", change_amount: 0 } }, false, { quiet: true }],
    ["paused for its cashier", { paused: true }, false, { quiet: true }],
    ["a scan missed", { missed: true }, false, { error: MISSED_SCAN_TEXT }],
    ["a line gone", { gone: "Produk tidak tersedia lagi: Aqua" }, false, { error: "Produk tidak tersedia lagi: Aqua" }],
    ["repriced", { conflict: { total: 1 }, settings: null }, false, { conflict: { total: 1 }, settings: null }],
    ["in doubt", { inDoubt: "x" }, false, { inDoubt: true }],
    ["in doubt, then refused", { inDoubt: "x", refused: "Penyimpanan gagal" }, false, { inDoubt: true, error: "Penyimpanan gagal" }],
    ["refused", { refused: "Stok Gula tidak cukup" }, false, { error: "Stok Gula tidak cukup" }],
    ["refused after a reload", { refused: "Stok Gula tidak cukup" }, true, { restored: "Penjualan sebelum halaman dimuat ulang: tidak tersimpan — Stok Gula tidak cukup" }],
  ])("%s", (_label, outcome, restored, expected) => {
    expect(tellingOf(outcome, restored)).toEqual(expected);
  });

  it("the sale's notice names the change to hand back; its state names the scans around it", () => {
    expect([soldText({ invoice_no: "JL-1", change_amount: 4500 }), soldText({ invoice_no: "JL-2", change_amount: 0 })]).toEqual([
      "Transaksi JL-1 selesai — Kembalian Rp\u00a04.500",
      "Transaksi JL-2 selesai",
    ]);
    expect(saleStateText("retrying", { waiting: 2, held: 2, stalled: false })).toBe("Menyimpan penjualan… — server tidak menjawab, dicoba lagi — 2 scan untuk pelanggan berikutnya");
    expect(saleStateText("sealing", { waiting: 3, held: 1, stalled: false })).toBe("Menyimpan penjualan… — menunggu 2 scan — 1 scan untuk pelanggan berikutnya");
    expect(saleStateText("idle", { waiting: 1, held: 1, stalled: false })).toBe("1 scan untuk pelanggan berikutnya menunggu — jual, parkir atau kosongkan keranjang ini dulu");
  });
});
