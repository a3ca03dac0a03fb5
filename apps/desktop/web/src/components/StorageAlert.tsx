// The server's disk failed to write the database: every write it refuses from then on shows its
// text above the screen again, whatever the screen makes of the failure itself.
import { TriangleAlert, X } from "lucide-react";
import { create } from "zustand";
import { setStorageFailureHandler, STORAGE_FAILED_TEXT } from "../api/client";

interface StorageAlertState {
  refusals: number;
  dismissed: number;
}

export const useStorageAlert = create<StorageAlertState>(() => ({ refusals: 0, dismissed: 0 }));

setStorageFailureHandler(() => useStorageAlert.setState((s) => ({ refusals: s.refusals + 1 })));

export function StorageAlert() {
  const shown = useStorageAlert((s) => s.refusals > s.dismissed);
  if (!shown) return null;
  return (
    <div
      role="alert"
      className="flex items-start gap-2 border-b border-red-300 bg-red-50 px-4 py-2 text-sm text-red-800 dark:border-red-900 dark:bg-red-950 dark:text-red-200"
    >
      <TriangleAlert aria-hidden className="mt-0.5 h-4 w-4 shrink-0" />
      <p className="flex-1">{STORAGE_FAILED_TEXT}</p>
      <button
        type="button"
        aria-label="Tutup"
        className="rounded p-0.5 hover:bg-red-100 dark:hover:bg-red-900"
        onClick={() => useStorageAlert.setState((s) => ({ dismissed: s.refusals }))}
      >
        <X aria-hidden className="h-4 w-4" />
      </button>
    </div>
  );
}
