// The actions of a settings panel: which one runs (the others wait) and the panel's two lines,
// a success text that clears after `successMs` (3 s; null: it stays) and an error text that
// stays until the next attempt.
import { useCallback, useEffect, useRef, useState } from "react";
import { api } from "../../api";
import type { Settings } from "../../api/types";
import { ErrorLine } from "../../components/useNotice";
import { failureText } from "../../lib/files";
import { useSession } from "../../stores/session";

export function useAction<K extends string = "save">(successMs: number | null = 3000) {
  const [running, setRunning] = useState<K | null>(null);
  const [success, setSuccess] = useState("");
  const [error, setError] = useState("");
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const stopTimer = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => stopTimer, []);
  const clear = useCallback(() => {
    stopTimer();
    setSuccess("");
    setError("");
  }, []);
  const ok = useCallback((text: string) => {
    stopTimer();
    setError("");
    setSuccess(text);
    if (successMs !== null) timer.current = setTimeout(() => setSuccess(""), successMs);
  }, [successMs]);
  /** A failure's text, or the fallback; a cancelled dialog shows nothing. */
  const fail = useCallback((e: unknown, fallback: string) => {
    stopTimer();
    setSuccess("");
    setError(failureText(e, fallback) ?? "");
  }, []);
  return {
    running,
    busy: running !== null,
    success,
    error,
    clear,
    ok,
    fail,
    /** Clears both lines and runs the work while no other runs; it answers its success text. */
    async run(key: K, fallback: string, work: () => Promise<string>) {
      if (running !== null) return;
      clear();
      setRunning(key);
      try {
        ok(await work());
      } catch (e) {
        fail(e, fallback);
      } finally {
        setRunning(null);
      }
    },
  };
}

/** A settings save: only its own keys, then the session's settings again, which refill the form. */
export async function saveSettings(body: Partial<Settings>): Promise<void> {
  await api.updateSettings(body);
  await useSession.getState().loadSettings();
}

export function StatusLines({ success, error }: { success: string; error: string }) {
  return (
    <>
      {success ? (
        <p role="status" className="whitespace-pre-line text-sm text-teal-700 dark:text-teal-400">
          {success}
        </p>
      ) : null}
      <ErrorLine text={error} />
    </>
  );
}
