// A deletion behind a ConfirmDialog: the record asked about, the running flag (a second
// confirm is ignored while it runs) and the failure's text; the dialog stays open on failure.
import { useState } from "react";
import { errorText } from "./useNotice";

export function useDeletion<T>(remove: (item: T) => Promise<unknown>, on: { done: () => void; failed: (text: string) => void }) {
  const [target, setTarget] = useState<T | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  return {
    target,
    busy,
    error,
    ask(item: T) {
      setError("");
      setTarget(item);
    },
    cancel() {
      setTarget(null);
      setError("");
    },
    async confirm() {
      if (target === null || busy) return;
      setBusy(true);
      try {
        await remove(target);
        setTarget(null);
        setError("");
        on.done();
      } catch (e) {
        const text = errorText(e, "Gagal menghapus");
        setError(text);
        on.failed(text);
      } finally {
        setBusy(false);
      }
    },
  };
}
