import { describe, expect, it } from "vitest";
import { ApiError } from "../api/client";
import { pollUntilRefused } from "./polling";

describe("polls a role may be refused", () => {
  const { refetchInterval, retry } = pollUntilRefused(5000);
  const after = (error: unknown) => ({ state: { error } });
  it.each([
    ["no failure", null, 5000, true],
    ["a lost connection", new ApiError("Tidak dapat terhubung", 0), 5000, true],
    ["a server fault", new ApiError("boom", 500), 5000, true],
    ["403: the role may not read it", new ApiError("Akses ditolak", 403), false, false],
    ["401: the session ended", new ApiError("Unauthorized", 401), false, false],
  ])("%s", (_label, error, interval, retried) => {
    expect(refetchInterval(after(error))).toBe(interval);
    expect(retry(0, error)).toBe(retried);
  });

  it("other failures are retried twice, not more", () => {
    const error = new ApiError("boom", 500);
    expect([retry(1, error), retry(2, error)]).toEqual([true, false]);
  });
});
