import { afterEach, describe, expect, it } from "vitest";
import { DEFAULT_API_BASE_URL, resolveApiBaseUrl, SERVER_URL_KEY } from "./baseUrl";

afterEach(() => {
  delete window.__KELVARIND_IPC__;
  localStorage.clear();
});

describe("resolveApiBaseUrl", () => {
  it("takes the desktop program's answer, even over a stored address", async () => {
    localStorage.setItem(SERVER_URL_KEY, "http://10.0.0.9:4789");
    window.__KELVARIND_IPC__ = { invoke: async () => "http://127.0.0.1:51234" };
    await expect(resolveApiBaseUrl()).resolves.toBe("http://127.0.0.1:51234");
  });

  it.each([
    ["outside the desktop program", undefined],
    ["when the command fails", { invoke: () => Promise.reject("command get_api_base_url not found") }],
  ])("falls back to the stored address %s", async (_label, ipc) => {
    window.__KELVARIND_IPC__ = ipc;
    localStorage.setItem(SERVER_URL_KEY, "http://10.0.0.9:4789");
    await expect(resolveApiBaseUrl()).resolves.toBe("http://10.0.0.9:4789");
    localStorage.setItem(SERVER_URL_KEY, "");
    await expect(resolveApiBaseUrl()).resolves.toBe(DEFAULT_API_BASE_URL);
  });
});
