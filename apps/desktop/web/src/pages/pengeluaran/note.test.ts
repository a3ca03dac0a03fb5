import { expect, it } from "vitest";
import { expenseNoteText, methodLabel } from "./note";

it.each([
  ["Pemakaian Barang", "Pemakaian: Gula (2.0000 kg)", "Pemakaian: Gula (2 kg)"],
  ["Pemakaian Barang", "Pemakaian: Gula (1.2500 kg) — konsumsi", "Pemakaian: Gula (1.25 kg) — konsumsi"],
  ["Pemakaian Barang", "Pemakaian: Gula (0.33333 kg)", "Pemakaian: Gula (0.3333 kg)"],
  ["Pemakaian Barang", "Pemakaian: Gula (2.99995 kg)", "Pemakaian: Gula (3 kg)"],
  ["Pemakaian Barang", "Pemakaian: Kopi (1kg) (3.00001 pcs) (4.5000 dus)", "Pemakaian: Kopi (1kg) (3 pcs) (4.5000 dus)"],
  ["Selisih Persediaan", "Koreksi minus: Gula (2.0000) — Rusak", "Koreksi minus: Gula (2.0000) — Rusak"],
  ["Pemakaian Barang", "", "-"],
  ["Gaji", null, "-"],
])("%s: %j shows %j", (category, note, text) => {
  expect(expenseNoteText(category, note)).toBe(text);
});

it.each([
  ["tunai", "Tunai"],
  ["qris", "QRIS"],
  ["internal", "Pemakaian barang"],
  ["voucher", "voucher"],
])("method %s is labelled %s", (method, label) => {
  expect(methodLabel(method)).toBe(label);
});
