import { useEffect, useState } from "react";
import { api } from "../api";

export type ServerStatus = "local" | "server" | "connected" | "disconnected" | "storage";

export const STATUS_LABELS: Record<ServerStatus, string> = {
  local: "Lokal",
  server: "Server Aktif",
  connected: "Terhubung",
  disconnected: "Putus",
  storage: "Penyimpanan gagal",
};

export const STATUS_INTERVAL_MS = 5000;
// A check that has no answer by then counts as no connection, so checks against an unreachable
// address neither pile up nor land after a newer one.
export const STATUS_TIMEOUT_MS = 4000;

const statusFor = (deployMode: string | undefined): ServerStatus =>
  deployMode === "server" ? "server" : deployMode === "client" ? "connected" : "local";

export interface ServerHealth {
  status: ServerStatus;
  /** The server's own words for a disk that failed to write (which file failed), else undefined. */
  message?: string;
}

/** Health checked at once and every 5 s; a new deploy mode starts the timer over. */
export function useServerHealth(deployMode: string | undefined): ServerHealth {
  const [health, setHealth] = useState<ServerHealth>({ status: "local" });
  useEffect(() => {
    let latest = 0;
    let applied = 0;
    let live = true;
    const check = async () => {
      const id = ++latest;
      const abort = new AbortController();
      const timer = window.setTimeout(() => abort.abort(), STATUS_TIMEOUT_MS);
      let next: ServerHealth;
      try {
        const health = await api.health({ signal: abort.signal });
        // The server answers, but its disk failed to write: no healthy badge while it refuses writes.
        next =
          health?.status === "storage_failed"
            ? { status: "storage", message: typeof health.message === "string" ? health.message : undefined }
            : { status: statusFor(deployMode) };
      } catch {
        next = { status: "disconnected" };
      } finally {
        window.clearTimeout(timer);
      }
      if (live && id > applied) {
        applied = id;
        setHealth((now) => (now.status === next.status && now.message === next.message ? now : next));
      }
    };
    void check();
    const interval = window.setInterval(check, STATUS_INTERVAL_MS);
    return () => {
      live = false;
      window.clearInterval(interval);
    };
  }, [deployMode]);
  return health;
}
