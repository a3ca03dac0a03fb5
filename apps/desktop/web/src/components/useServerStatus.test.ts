import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, renderHook } from "@testing-library/react";
import { STATUS_INTERVAL_MS, STATUS_TIMEOUT_MS, useServerHealth } from "./useServerStatus";

// A health check that never answers until it is given up.
const hanging = (_url: string, init: RequestInit = {}) =>
  new Promise<Response>((_, reject) =>
    init.signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError"))),
  );

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const flush = () => act(async () => {});
const useServerStatus = (mode: string | undefined) => useServerHealth(mode).status;

describe("useServerStatus", () => {
  it.each([
    ["server", "server"],
    ["client", "connected"],
    ["standalone", "local"],
    [undefined, "local"],
  ])("a healthy server in mode %s shows %s", async (mode, status) => {
    vi.stubGlobal("fetch", async () => Response.json({ status: "ok" }));
    const { result } = renderHook(() => useServerStatus(mode));
    await flush();
    expect(result.current).toBe(status);
  });

  it.each(["server", "client", "standalone"])("a server whose disk failed to write shows storage in mode %s", async (mode) => {
    vi.stubGlobal("fetch", async () => Response.json({ status: "storage_failed", message: "Penyimpanan gagal" }));
    const { result } = renderHook(() => useServerStatus(mode));
    await flush();
    expect(result.current).toBe("storage");
  });

  it("keeps the server's words for the failed disk, which the badge shows", async () => {
    const words = "Penyimpanan gagal menulis log database ke disk. Data yang sudah tersimpan tetap aman; tutup program, periksa disk, lalu buka lagi.";
    vi.stubGlobal("fetch", async () => Response.json({ status: "storage_failed", message: words }));
    const { result } = renderHook(() => useServerHealth("server"));
    await flush();
    expect(result.current).toEqual({ status: "storage", message: words });
  });

  it("a check without an answer gives up after 4 s as disconnected, and the next success mends it", async () => {
    const fetchStub = vi.fn(hanging);
    vi.stubGlobal("fetch", fetchStub);
    const { result } = renderHook(() => useServerStatus("server"));
    await act(() => vi.advanceTimersByTimeAsync(STATUS_TIMEOUT_MS - 1));
    expect(result.current).toBe("local");
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(result.current).toBe("disconnected");

    fetchStub.mockImplementation(async () => Response.json({ status: "ok" }));
    await act(() => vi.advanceTimersByTimeAsync(STATUS_INTERVAL_MS - STATUS_TIMEOUT_MS));
    expect(result.current).toBe("server");
    expect(fetchStub).toHaveBeenCalledTimes(2);
  });

  it("an older check that fails late does not overwrite a newer answer", async () => {
    const fetchStub = vi.fn(hanging);
    vi.stubGlobal("fetch", fetchStub);
    const { result, rerender } = renderHook(({ mode }) => useServerStatus(mode), { initialProps: { mode: "standalone" } });
    // A new mode checks at once; the first check is still waiting.
    fetchStub.mockImplementation(async () => Response.json({ status: "ok" }));
    rerender({ mode: "client" });
    await flush();
    expect(result.current).toBe("connected");
    await act(() => vi.advanceTimersByTimeAsync(STATUS_TIMEOUT_MS));
    expect(result.current).toBe("connected");
  });
});
