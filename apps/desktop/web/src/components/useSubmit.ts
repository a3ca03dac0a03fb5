// A form's save: its running flag (a second click while it runs is ignored) and its error
// line, which clears when the save starts and takes a refusal's or a failure's text.
import { useState } from "react";
import { errorText } from "./useNotice";

export function useSubmit() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  return {
    busy,
    error,
    setError,
    /** `work` returns a refusal's text to stop with it; a thrown failure shows its message or `fallback`. */
    async run(fallback: string, work: () => Promise<string | void>) {
      if (busy) return;
      setError("");
      setBusy(true);
      try {
        const refusal = await work();
        if (refusal) setError(refusal);
      } catch (e) {
        setError(errorText(e, fallback));
      } finally {
        setBusy(false);
      }
    },
  };
}
