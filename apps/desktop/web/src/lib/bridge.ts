// The page side of the desktop command bridge. The shell injects `__KELVARIND_IPC__` into its
// own top-level page only; outside the desktop program it is absent.

export type CommandArgs = Record<string, unknown>;

interface DesktopIpc {
  invoke(name: string, args: CommandArgs): Promise<unknown>;
}

declare global {
  interface Window {
    __KELVARIND_IPC__?: DesktopIpc;
  }
}

export const NO_DESKTOP_TEXT = "Perintah desktop hanya tersedia di aplikasi desktop Kelvarind";

/** The desktop check: whether the shell's command bridge is present in this page. */
export function isDesktop(): boolean {
  return typeof window !== "undefined" && window.__KELVARIND_IPC__ !== undefined;
}

function asText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/**
 * Calls a desktop command with camelCase arguments. Resolves with the command's result;
 * rejects with the shell's error as bare text (never an Error object).
 */
export async function invoke<T = unknown>(name: string, args: CommandArgs = {}): Promise<T> {
  const ipc = typeof window !== "undefined" ? window.__KELVARIND_IPC__ : undefined;
  if (!ipc) throw NO_DESKTOP_TEXT;
  try {
    return (await ipc.invoke(name, args)) as T;
  } catch (error) {
    throw asText(error);
  }
}
