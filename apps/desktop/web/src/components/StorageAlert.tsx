// The server's disk failed to write the database: every write it refuses from then on shows its
// text above the screen again, whatever the screen makes of the failure itself. A write it left in
// doubt (it may be kept after all) shows its own text first, so that no one takes it for refused.
import { TriangleAlert, X } from "lucide-react";
import { create } from "zustand";
import { setStorageFailureHandler, type StorageFailure } from "../api/client";

interface StorageAlertState {
  /** The server's texts since the alert was last closed, each once, those in doubt first. */
  told: { kind: StorageFailure; text: string }[];
}

export const useStorageAlert = create<StorageAlertState>(() => ({ told: [] }));

setStorageFailureHandler((kind, text) =>
  useStorageAlert.setState((s) => {
    if (s.told.some((t) => t.text === text)) return s;
    const told = [...s.told, { kind, text }];
    return { told: [...told.filter((t) => t.kind === "in_doubt"), ...told.filter((t) => t.kind !== "in_doubt")] };
  }),
);

export function StorageAlert() {
  const told = useStorageAlert((s) => s.told);
  if (told.length === 0) return null;
  return (
    <div
      role="alert"
      className="flex items-start gap-2 border-b border-red-300 bg-red-50 px-4 py-2 text-sm text-red-800 dark:border-red-900 dark:bg-red-950 dark:text-red-200"
    >
      <TriangleAlert aria-hidden className="mt-0.5 h-4 w-4 shrink-0" />
      <div className="flex-1 space-y-1">
        {told.map((t) => (
          <p key={t.text} data-kind={t.kind} className={t.kind === "in_doubt" ? "font-semibold" : undefined}>
            {t.text}
          </p>
        ))}
      </div>
      <button
        type="button"
        aria-label="Tutup"
        className="rounded p-0.5 hover:bg-red-100 dark:hover:bg-red-900"
        onClick={() => useStorageAlert.setState({ told: [] })}
      >
        <X aria-hidden className="h-4 w-4" />
      </button>
    </div>
  );
}
