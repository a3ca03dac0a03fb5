import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError, CONNECTION_TEXT, productImageUrl, request, setBaseUrl, setToken, setUnauthorizedHandler } from "./client";
import { stubFetch, textReply } from "./testing";

beforeEach(() => setBaseUrl("http://127.0.0.1:4789"));
afterEach(() => {
  vi.unstubAllGlobals();
  setToken(null);
  setUnauthorizedHandler(null);
});

async function failure(promise: Promise<unknown>): Promise<ApiError> {
  try {
    await promise;
  } catch (error) {
    return error as ApiError;
  }
  throw new Error("the request did not fail");
}

describe("request failures", () => {
  it.each([
    ["Chromium's network failure", new TypeError("Failed to fetch"), CONNECTION_TEXT],
    ["WebKit's network failure", new TypeError("Load failed"), CONNECTION_TEXT],
    ["another failure with a message", new Error("aborted"), "aborted"],
    ["a failure without a message", "boom", "Gagal menghubungi server"],
  ])("sending fails with %s", async (_label, thrown, text) => {
    vi.stubGlobal("fetch", () => Promise.reject(thrown));
    const error = await failure(request("/health"));
    expect(error).toBeInstanceOf(ApiError);
    expect([error.message, error.status]).toEqual([text, 0]);
  });

  it.each([
    ["plain text", textReply(403, "Akses ditolak", "Forbidden"), "Akses ditolak"],
    ["plain text with blanks", textReply(400, "  Metode bayar wajib dipilih\n", "Bad Request"), "Metode bayar wajib dipilih"],
    ["an empty body", textReply(500, "", "Internal Server Error"), "Internal Server Error"],
    ["JSON with error", textReply(400, '{"error": "x"}', "Bad Request"), "x"],
    ["JSON with message over error", textReply(400, '{"message": "m", "error": "x"}', "Bad Request"), "m"],
    ["JSON with neither", textReply(409, '{"message": ""}', "Conflict"), "Conflict"],
    ["JSON that is not an object", textReply(400, "42", "Bad Request"), "Bad Request"],
    ["nothing at all", textReply(502, "", ""), "Request failed"],
  ])("a failure status with %s", async (_label, reply, text) => {
    stubFetch(() => reply);
    const error = await failure(request("/sales"));
    expect([error.message, error.status]).toEqual([text, reply.status]);
  });

  it("logs out on a 401 of any path but the login itself", async () => {
    const onUnauthorized = vi.fn();
    setUnauthorizedHandler(onUnauthorized);
    stubFetch(() => textReply(401, "Username atau password salah"));
    expect((await failure(request("/auth/login", { method: "POST" }))).message).toBe("Username atau password salah");
    expect(onUnauthorized).not.toHaveBeenCalled();

    stubFetch(() => textReply(403, "Akses ditolak"));
    await failure(request("/users"));
    expect(onUnauthorized).not.toHaveBeenCalled();

    stubFetch(() => textReply(401, "Invalid token"));
    expect((await failure(request("/auth/login/x"))).message).toBe("Invalid token");
    expect(onUnauthorized).toHaveBeenCalledTimes(1);
  });
});

describe("request", () => {
  it("sends JSON headers, the caller's over them, and the token", async () => {
    const sent = stubFetch(() => Response.json({ ok: 1 }));
    await expect(request("/a")).resolves.toEqual({ ok: 1 });
    expect(sent[0].headers).toEqual({ "Content-Type": "application/json" });

    setToken("t0k");
    expect(localStorage.getItem("kelvarind_token")).toBe("t0k");
    await request("/b", { headers: { "Content-Type": "text/plain", "X-Extra": "1" } });
    expect(sent[1].headers).toEqual({ "Content-Type": "text/plain", "X-Extra": "1", Authorization: "Bearer t0k" });

    setToken(null);
    expect(localStorage.getItem("kelvarind_token")).toBeNull();
  });

  it("gives null for an empty success body", async () => {
    stubFetch(() => new Response(null, { status: 204 }));
    await expect(request("/x", { method: "DELETE" })).resolves.toBeNull();
  });

  it.each([
    ["http://10.0.0.2:4789/", "http://10.0.0.2:4789/health"],
    ["http://10.0.0.2:4789//", "http://10.0.0.2:4789//health"],
    ["http://10.0.0.2:4789", "http://10.0.0.2:4789/health"],
  ])("base URL %s drops one trailing slash", async (base, url) => {
    const sent = stubFetch();
    setBaseUrl(base);
    await request("/health");
    expect(sent[0].url).toBe(url);
  });
});

it.each([
  [undefined, "http://127.0.0.1:4789/products/p1/image"],
  ["", "http://127.0.0.1:4789/products/p1/image"],
  [0, "http://127.0.0.1:4789/products/p1/image"],
  [3, "http://127.0.0.1:4789/products/p1/image?v=3"],
  ["abc", "http://127.0.0.1:4789/products/p1/image?v=abc"],
])("the picture address with version %j", (version, url) => {
  expect(productImageUrl("p1", version)).toBe(url);
});
