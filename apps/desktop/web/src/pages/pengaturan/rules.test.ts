import { describe, expect, it } from "vitest";
import { editUserRequest, formFromSettings, newUserRequest, sameMatrix, sizeText, storeSettingsBody, taxRateValue } from "./rules";

describe("store form", () => {
  it.each([
    ["150", 100],
    ["-5", 0],
    ["", 0],
    ["12.5", 12.5],
    ["11abc", 11],
    ["abc", 0],
  ])("tax rate %j is sent as %j", (text, rate) => expect(taxRateValue(text)).toBe(rate));

  it("sends the rate while tax is off; fills defaults for missing settings", () => {
    const form = formFromSettings(null);
    expect(form).toMatchObject({ taxRate: "11", taxEnabled: false, autoPrint: true, paperWidth: "80", footerText: "Terima kasih atas kunjungan Anda" });
    expect(storeSettingsBody({ ...form, taxRate: "8" })).toEqual({ store_name: "", store_address: "", sku_auto_generate: false, tax_enabled: false, tax_rate: 8 });
    expect(formFromSettings({ receipt_auto_print: false, receipt_paper_width: "58", tax_rate: 0 })).toMatchObject({ autoPrint: false, paperWidth: "58", taxRate: "0" });
  });
});

describe("user forms", () => {
  it.each([
    [{ username: " ", name: "A", password: "" }, "Username wajib diisi"],
    [{ username: "a", name: "  ", password: "" }, "Nama wajib diisi"],
    [{ username: "a", name: "A", password: "12345" }, "Password minimal 6 karakter"],
  ])("a new user %j is refused with %j", (fields, error) => expect(newUserRequest({ role: "kasir", ...fields })).toEqual({ error }));

  it("an empty password sends no password key", () => {
    expect(newUserRequest({ username: " rina ", name: " Rina ", password: "", role: "manager" })).toEqual({ body: { username: "rina", name: "Rina", role: "manager" } });
    expect(newUserRequest({ username: "r", name: "R", password: "rahasia", role: "kasir" })).toEqual({ body: { username: "r", name: "R", role: "kasir", password: "rahasia" } });
  });

  it("an edit counts the blanks of a new password, then sends it trimmed", () => {
    const form = { name: " Sari ", role: "kasir", isActive: false, password: "  abc  " };
    expect(editUserRequest(form)).toEqual({ body: { name: "Sari", role: "kasir", is_active: false, password: "abc" } });
    expect(editUserRequest({ ...form, password: "abc" })).toEqual({ error: "Password minimal 6 karakter" });
    expect(editUserRequest({ ...form, password: "" })).toEqual({ body: { name: "Sari", role: "kasir", is_active: false } });
    expect(editUserRequest({ ...form, password: "       " })).toEqual({ body: { name: "Sari", role: "kasir", is_active: false } });
  });
});

describe("system texts", () => {
  it.each([
    [1023, "1023 B"],
    [1536, "1.5 KB"],
    [5 * 1024 * 1024, "5.0 MB"],
  ])("%j bytes read %j", (bytes, text) => expect(sizeText(bytes)).toBe(text));

  it("a matrix whose permissions only moved within a role is the same", () => {
    const loaded = { owner: ["a"], kasir: ["x", "y"] };
    expect(sameMatrix(loaded, { owner: ["a"], kasir: ["y", "x"] })).toBe(true);
    expect(sameMatrix(loaded, { owner: ["a"], kasir: ["y"] })).toBe(false);
    expect(sameMatrix(loaded, { ...loaded, pembelian: [] })).toBe(true);
  });
});
