// Test helper of the screen tests: each test runs as the owner against the page's default API
// address, and its page, fetch stand-in and session go afterwards.
import { cleanup } from "@testing-library/react";
import { afterEach, beforeEach, vi } from "vitest";
import { setBaseUrl } from "../api/client";
import { useSession } from "../stores/session";

export function asOwnerInEachTest(): void {
  beforeEach(() => {
    setBaseUrl("http://127.0.0.1:4789");
    useSession.setState({ user: { id: "u1", username: "admin", name: "Admin", role: "owner", is_active: true } });
  });
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    useSession.setState({ user: null });
  });
}
