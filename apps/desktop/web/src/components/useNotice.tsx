// A screen's notice: a success or error text that clears itself after the screen's own time.
import { useCallback, useEffect, useRef, useState } from "react";

export type NoticeKind = "success" | "error";

export interface Notice {
  text: string;
  kind: NoticeKind;
}

export function useNotice(ms: number) {
  const [notice, setNotice] = useState<Notice | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const show = useCallback(
    (text: string, kind: NoticeKind = "success") => {
      if (timer.current) clearTimeout(timer.current);
      setNotice({ text, kind });
      timer.current = setTimeout(() => setNotice(null), ms);
    },
    [ms],
  );
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  return { notice, show };
}

export function NoticeLine({ notice }: { notice: Notice | null }) {
  if (!notice) return null;
  const tone =
    notice.kind === "error"
      ? "border-red-200 bg-red-50 text-red-700 dark:border-red-900 dark:bg-red-950 dark:text-red-200"
      : "border-teal-200 bg-teal-50 text-teal-800 dark:border-teal-900 dark:bg-teal-950 dark:text-teal-200";
  return (
    <div role="status" data-kind={notice.kind} className={`rounded-lg border px-3 py-2 text-sm ${tone}`}>
      {notice.text}
    </div>
  );
}

/** The red line of a form or dialog. */
export function ErrorLine({ text }: { text: string | null | undefined }) {
  if (!text) return null;
  return (
    <p role="alert" className="whitespace-pre-line text-sm text-red-600 dark:text-red-400">
      {text}
    </p>
  );
}

/** The text of a failure, or the screen's fallback. */
export const errorText = (error: unknown, fallback: string) =>
  error instanceof Error && error.message ? error.message : fallback;
