import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError, request, setBaseUrl, STORAGE_FAILED_TEXT } from "../api/client";
import { stubFetch, textReply } from "../api/testing";
import { StorageAlert, useStorageAlert } from "./StorageAlert";

beforeEach(() => {
  setBaseUrl("http://127.0.0.1:4789");
  useStorageAlert.setState({ refusals: 0, dismissed: 0 });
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

describe("the storage alert", () => {
  it("shows the server's text on every write it refuses for its disk, and on nothing else", async () => {
    render(<StorageAlert />);
    for (const reply of [
      textReply(503, "Server sedang sibuk. Coba lagi dalam beberapa detik."),
      textReply(500, STORAGE_FAILED_TEXT),
      textReply(400, "Metode bayar wajib dipilih"),
    ]) {
      await refused(reply);
    }
    expect(screen.queryByRole("alert")).toBeNull();

    const error = await refused(textReply(503, STORAGE_FAILED_TEXT, "Service Unavailable"));
    // The screen's own error line gets the same text.
    expect([error.message, error.status]).toEqual([STORAGE_FAILED_TEXT, 503]);
    expect(screen.getByRole("alert").textContent).toBe(STORAGE_FAILED_TEXT);

    fireEvent.click(screen.getByRole("button", { name: "Tutup" }));
    expect(screen.queryByRole("alert")).toBeNull();
    await refused(textReply(503, STORAGE_FAILED_TEXT));
    expect(screen.getByRole("alert").textContent).toBe(STORAGE_FAILED_TEXT);
  });
});
