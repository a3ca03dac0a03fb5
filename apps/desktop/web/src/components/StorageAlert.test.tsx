import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  ApiError,
  IN_DOUBT_TEXT,
  isInDoubt,
  request,
  SALE_IN_DOUBT_TEXT,
  setBaseUrl,
  STORAGE_FAILED_TEXT,
  STORAGE_LOG_FAILED_TEXT,
} from "../api/client";
import { stubFetch, textReply } from "../api/testing";
import { StorageAlert, useStorageAlert } from "./StorageAlert";

beforeEach(() => {
  setBaseUrl("http://127.0.0.1:4789");
  useStorageAlert.setState({ told: [] });
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

async function refused(reply: Response): Promise<ApiError> {
  stubFetch(() => reply);
  let caught: unknown;
  await act(async () => {
    await request("/sales", { method: "POST" }).catch((error: unknown) => (caught = error));
  });
  return caught as ApiError;
}

const shown = () => [...screen.getByRole("alert").querySelectorAll("p")].map((p) => [p.dataset.kind, p.textContent]);

describe("the storage alert", () => {
  it("shows the server's text on every write it refuses for its disk, and on nothing else", async () => {
    render(<StorageAlert />);
    for (const reply of [
      textReply(503, "Server sedang sibuk. Coba lagi dalam beberapa detik."),
      textReply(500, STORAGE_FAILED_TEXT),
      textReply(500, SALE_IN_DOUBT_TEXT),
      textReply(400, "Metode bayar wajib dipilih"),
    ]) {
      const error = await refused(reply);
      expect([error.storage, isInDoubt(error)]).toEqual([null, false]);
    }
    expect(screen.queryByRole("alert")).toBeNull();

    const error = await refused(textReply(503, STORAGE_FAILED_TEXT, "Service Unavailable"));
    // The screen's own error line gets the same text.
    expect([error.message, error.status, error.storage, isInDoubt(error)]).toEqual([
      STORAGE_FAILED_TEXT,
      503,
      "refused",
      false,
    ]);
    expect(screen.getByRole("alert").textContent).toBe(STORAGE_FAILED_TEXT);

    fireEvent.click(screen.getByRole("button", { name: "Tutup" }));
    expect(screen.queryByRole("alert")).toBeNull();
    await refused(textReply(503, STORAGE_FAILED_TEXT));
    expect(screen.getByRole("alert").textContent).toBe(STORAGE_FAILED_TEXT);
  });

  it("tells a write left in doubt apart from a refusal, and shows it first", async () => {
    render(<StorageAlert />);
    await refused(textReply(503, STORAGE_FAILED_TEXT));
    for (const text of [SALE_IN_DOUBT_TEXT, IN_DOUBT_TEXT]) {
      const error = await refused(textReply(503, text));
      expect([error.message, error.storage, isInDoubt(error)]).toEqual([text, "in_doubt", true]);
    }
    // Each text once, those in doubt before the refusal.
    await refused(textReply(503, SALE_IN_DOUBT_TEXT));
    await refused(textReply(503, STORAGE_FAILED_TEXT));
    expect(shown()).toEqual([
      ["in_doubt", SALE_IN_DOUBT_TEXT],
      ["in_doubt", IN_DOUBT_TEXT],
      ["refused", STORAGE_FAILED_TEXT],
    ]);
    fireEvent.click(screen.getByRole("button", { name: "Tutup" }));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(isInDoubt(new Error(SALE_IN_DOUBT_TEXT))).toBe(false);
  });

  it("shows the words the server gives for the file that failed: a failed log is no log that keeps the data", async () => {
    render(<StorageAlert />);
    const error = await refused(textReply(503, STORAGE_LOG_FAILED_TEXT));
    expect([error.message, error.storage, isInDoubt(error)]).toEqual([STORAGE_LOG_FAILED_TEXT, "refused", false]);
    expect(shown()).toEqual([["refused", STORAGE_LOG_FAILED_TEXT]]);
    expect(screen.getByRole("alert").textContent).not.toContain("Data aman di log");
  });
});
