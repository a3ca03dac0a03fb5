// An action's two lines: a success text that clears after 3 seconds and an error text that
// stays until the next attempt.
import { useCallback, useEffect, useRef, useState } from "react";
import { ErrorLine } from "../../components/useNotice";
import { failureText } from "../../lib/files";

export function useStatus() {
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
    timer.current = setTimeout(() => setSuccess(""), 3000);
  }, []);
  /** A failure's text, or the fallback; a cancelled dialog shows nothing. */
  const fail = useCallback((e: unknown, fallback: string) => {
    stopTimer();
    setSuccess("");
    setError(failureText(e, fallback) ?? "");
  }, []);
  return { success, error, clear, ok, fail };
}

export function StatusLines({ success, error }: { success: string; error: string }) {
  return (
    <>
      {success ? (
        <p role="status" className="text-sm text-teal-700 dark:text-teal-400">
          {success}
        </p>
      ) : null}
      <ErrorLine text={error} />
    </>
  );
}
