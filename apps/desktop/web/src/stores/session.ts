// Who is logged in, the store settings and the role-permission matrix. Callable outside React
// (`useSession.getState()`), which the 401 handler relies on.
import { create } from "zustand";
import { api } from "../api/methods";
import { getToken, setToken, setUnauthorizedHandler } from "../api/client";
import type { RolePermissions, Settings, User } from "../api/types";
import { defaultRolePermissions } from "../lib/permissions";

export const USER_KEY = "kelvarind_user";

export interface SessionState {
  user: User | null;
  settings: Settings | null;
  rolePermissions: RolePermissions | null;
  isLoading: boolean;
  isRestoring: boolean;
  login(username: string, password: string): Promise<void>;
  logout(): void;
  restoreSession(): Promise<void>;
  loadSettings(): Promise<void>;
  loadRolePermissions(): Promise<void>;
  setRolePermissions(matrix: RolePermissions | null): void;
  setSettings(settings: Settings | null): void;
  setUser(user: User): void;
  changePassword(currentPassword: string, newPassword: string): Promise<void>;
}

function storedUser(): User | null {
  if (!getToken()) return null;
  try {
    return JSON.parse(localStorage.getItem(USER_KEY) ?? "null") as User | null;
  } catch {
    return null;
  }
}

// Bumped by every settings read and save: only the latest one's answer is kept.
let settingsEra = 0;

export const useSession = create<SessionState>()((set, get) => ({
  user: storedUser(),
  settings: null,
  rolePermissions: null,
  isLoading: false,
  isRestoring: getToken() !== null,

  async login(username, password) {
    set({ isLoading: true });
    let reply;
    try {
      reply = await api.login(username, password);
    } catch (error) {
      set({ isLoading: false });
      throw error;
    }
    setToken(reply.token);
    localStorage.setItem(USER_KEY, JSON.stringify(reply.user));
    // The screens open with the caller's matrix and the shop's settings from their first
    // frame: the login route moves on as soon as the user is set.
    await Promise.all([get().loadRolePermissions(), get().loadSettings()]);
    set({ user: reply.user, isLoading: false });
  },

  logout() {
    setToken(null);
    localStorage.removeItem(USER_KEY);
    set({ user: null, rolePermissions: null });
  },

  async restoreSession() {
    if (!getToken()) {
      set({ isRestoring: false, user: null, rolePermissions: null });
      return;
    }
    set({ isRestoring: true });
    try {
      const user = await api.me();
      localStorage.setItem(USER_KEY, JSON.stringify(user));
      await get().loadRolePermissions();
      set({ user, isRestoring: false });
    } catch {
      get().logout();
      set({ isRestoring: false });
    }
  },

  async loadSettings() {
    const era = ++settingsEra;
    try {
      const settings = await api.getSettings();
      // An answer overtaken by a later read or a save is older than what the store holds.
      if (era === settingsEra) set({ settings });
    } catch {
      // The settings in hand stay.
    }
  },

  async loadRolePermissions() {
    try {
      set({ rolePermissions: await api.getRolePermissions() });
    } catch {
      set({ rolePermissions: defaultRolePermissions() });
    }
  },

  setRolePermissions: (rolePermissions) => set({ rolePermissions }),
  setSettings: (settings) => {
    settingsEra++;
    set({ settings });
  },
  setUser(user) {
    localStorage.setItem(USER_KEY, JSON.stringify(user));
    set({ user });
  },

  async changePassword(currentPassword, newPassword) {
    await api.changePassword(currentPassword, newPassword);
  },
}));

// A 401 ends the session; answers that arrive after it log nobody in again.
setUnauthorizedHandler(() => {
  if (useSession.getState().user !== null) useSession.getState().logout();
});
