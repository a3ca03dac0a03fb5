import { afterEach, describe, expect, it, vi } from "vitest";
import { invoke, isDesktop, NO_DESKTOP_TEXT } from "./bridge";
import { printReceipt, isCancelled } from "./shell";

afterEach(() => {
  delete window.__KELVARIND_IPC__;
});

describe("invoke", () => {
  it("rejects with bare text outside the desktop program", async () => {
    expect(isDesktop()).toBe(false);
    await expect(invoke("get_api_base_url")).rejects.toBe(NO_DESKTOP_TEXT);
  });

  it.each([
    ["a text", "Penyimpanan dibatalkan", "Penyimpanan dibatalkan"],
    ["an Error", new Error("command x not found"), "command x not found"],
    ["another value", 42, "42"],
  ])("turns a rejection with %s into bare text", async (_label, rejection, text) => {
    window.__KELVARIND_IPC__ = { invoke: () => Promise.reject(rejection) };
    await expect(invoke("save_zip_file", {})).rejects.toBe(text);
  });

  it("passes the name and arguments and resolves with the result", async () => {
    const spy = vi.fn().mockResolvedValue("http://127.0.0.1:4789");
    window.__KELVARIND_IPC__ = { invoke: spy };
    await expect(invoke("get_api_base_url")).resolves.toBe("http://127.0.0.1:4789");
    expect(spy).toHaveBeenCalledWith("get_api_base_url", {});
  });
});

describe("printReceipt", () => {
  it.each([
    ["  Kasir 1 ", "58", { printerName: "Kasir 1", paperWidth: "58" }],
    ["   ", "80", { printerName: null, paperWidth: "80" }],
    [null, "58 ", { printerName: null, paperWidth: "80" }],
    [undefined, "", { printerName: null, paperWidth: "80" }],
  ])("sends printer %j and width %j as %j", async (printer, width, expected) => {
    const spy = vi.fn().mockResolvedValue(null);
    window.__KELVARIND_IPC__ = { invoke: spy };
    await printReceipt("STRUK\n", printer, width);
    expect(spy).toHaveBeenCalledWith("print_receipt", { content: "STRUK\n", ...expected });
  });
});

it("treats only texts holding 'dibatalkan' as a cancelled dialog", () => {
  expect(isCancelled("Penyimpanan dibatalkan")).toBe(true);
  expect(isCancelled("Data ZIP tidak valid: Invalid input length.")).toBe(false);
  expect(isCancelled(new Error("dibatalkan"))).toBe(false);
});
