import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getToken, request, setToken } from "../api/client";
import { stubFetch, textReply } from "../api/testing";
import { defaultRolePermissions } from "../lib/permissions";
import { useSession } from "./session";

const USER = { id: "u1", username: "kasir1", name: "Sari", role: "kasir", is_active: true };
const MATRIX = { owner: [], manager: [], kasir: ["sales.create"], pembelian: [] };

// A server stand-in: path to reply.
function serve(routes: Record<string, () => Response>) {
  return stubFetch((url) => {
    const path = new URL(url).pathname;
    return routes[path]?.() ?? textReply(404, "", "Not Found");
  });
}

const state = () => useSession.getState();

beforeEach(() => {
  localStorage.clear();
  setToken(null);
  useSession.setState({ user: null, settings: null, rolePermissions: null, isLoading: false, isRestoring: false });
});
afterEach(() => vi.unstubAllGlobals());

describe("login", () => {
  it("stores the token, the user and the matrix", async () => {
    const sent = serve({
      "/auth/login": () => Response.json({ token: "tok", user: USER }),
      "/role-permissions": () => Response.json(MATRIX),
    });
    await state().login("kasir1", "pw");
    expect([getToken(), localStorage.getItem("kelvarind_token")]).toEqual(["tok", "tok"]);
    expect(JSON.parse(localStorage.getItem("kelvarind_user")!)).toEqual(USER);
    expect(state()).toMatchObject({ user: USER, rolePermissions: MATRIX, isLoading: false });
    expect(sent[1].headers.Authorization).toBe("Bearer tok");
  });

  it("the user appears only with the matrix and the settings beside it", async () => {
    serve({
      "/auth/login": () => Response.json({ token: "tok", user: USER }),
      "/role-permissions": () => Response.json(MATRIX),
      "/settings": () => Response.json({ store_name: "Toko" }),
    });
    const seen: unknown[] = [];
    const stop = useSession.subscribe((s) => {
      if (s.user && seen.length === 0) seen.push([s.rolePermissions, s.settings]);
    });
    await state().login("kasir1", "pw");
    stop();
    expect(seen).toEqual([[MATRIX, { store_name: "Toko" }]]);
  });

  it("a wrong password stores nothing and stops loading", async () => {
    serve({ "/auth/login": () => textReply(401, "Username atau password salah") });
    const running = state().login("kasir1", "salah");
    expect(state().isLoading).toBe(true);
    await expect(running).rejects.toThrow("Username atau password salah");
    expect(state()).toMatchObject({ user: null, isLoading: false });
    expect([getToken(), localStorage.length]).toEqual([null, 0]);
  });

  it("falls back to the default matrix when it cannot be read", async () => {
    serve({ "/auth/login": () => Response.json({ token: "tok", user: USER }) });
    await state().login("kasir1", "pw");
    expect(state().rolePermissions).toEqual(defaultRolePermissions());
  });
});

describe("restoreSession", () => {
  it("without a token shows the login at once", async () => {
    const sent = serve({});
    useSession.setState({ isRestoring: true, user: USER });
    await state().restoreSession();
    expect(state()).toMatchObject({ isRestoring: false, user: null, rolePermissions: null });
    expect(sent).toHaveLength(0);
  });

  it("reads the user and the matrix again", async () => {
    setToken("tok");
    serve({ "/auth/me": () => Response.json({ ...USER, name: "Sari W" }), "/role-permissions": () => Response.json(MATRIX) });
    await state().restoreSession();
    expect(state()).toMatchObject({ isRestoring: false, user: { name: "Sari W" }, rolePermissions: MATRIX });
    expect(JSON.parse(localStorage.getItem("kelvarind_user")!).name).toBe("Sari W");
  });

  it.each([
    ["a refused token", () => Promise.resolve(textReply(401, "Invalid token"))],
    ["a server that is down", () => Promise.reject(new TypeError("Failed to fetch"))],
  ])("%s logs out and removes both keys", async (_label, reply) => {
    setToken("tok");
    localStorage.setItem("kelvarind_user", JSON.stringify(USER));
    useSession.setState({ user: USER, isRestoring: true });
    vi.stubGlobal("fetch", reply);
    await state().restoreSession();
    expect(state()).toMatchObject({ user: null, isRestoring: false });
    expect([localStorage.getItem("kelvarind_token"), localStorage.getItem("kelvarind_user")]).toEqual([null, null]);
  });
});

describe("the unauthorized handler", () => {
  it("logs out a logged-in user, keeping the settings", async () => {
    setToken("tok");
    const settings = { store_name: "Toko" } as never;
    useSession.setState({ user: USER, rolePermissions: MATRIX, settings });
    serve({ "/sales": () => textReply(401, "Invalid token") });
    await expect(request("/sales")).rejects.toThrow("Invalid token");
    expect(state()).toMatchObject({ user: null, rolePermissions: null, settings });
    expect(getToken()).toBeNull();
  });

  it("a settings answer overtaken by a later read or a save is dropped", async () => {
    const answers: ((r: Response) => void)[] = [];
    vi.stubGlobal("fetch", () => new Promise<Response>((resolve) => answers.push(resolve)));
    const older = state().loadSettings();
    const newer = state().loadSettings();
    answers[1](Response.json({ store_name: "baru", tax_enabled: true }));
    await newer;
    answers[0](Response.json({ store_name: "lama", tax_enabled: false }));
    await older;
    expect(state().settings).toMatchObject({ store_name: "baru" });

    const stale = state().loadSettings();
    state().setSettings({ store_name: "disimpan" } as never);
    answers[2](Response.json({ store_name: "lama" }));
    await stale;
    expect(state().settings).toMatchObject({ store_name: "disimpan" });
  });

  it("settings that fail to load keep their value", async () => {
    const settings = { store_name: "Toko" } as never;
    useSession.setState({ settings });
    serve({ "/settings": () => textReply(500, "disk I/O error") });
    await state().loadSettings();
    expect(state().settings).toBe(settings);
  });
});
