import { useEffect, useRef, type ReactNode } from "react";
import { X } from "lucide-react";
import { Button } from "./Button";

export type DialogSize = "sm" | "md" | "lg" | "xl";

const WIDTHS: Record<DialogSize, string> = { sm: "max-w-sm", md: "max-w-lg", lg: "max-w-3xl", xl: "max-w-5xl" };

// Open dialogs, the last opened on top: Escape closes only that one.
const openStack: object[] = [];

export interface DialogProps {
  open: boolean;
  onClose: () => void;
  title: ReactNode;
  size?: DialogSize;
  children?: ReactNode;
}

export function Dialog({ open, onClose, title, size = "md", children }: DialogProps) {
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useEffect(() => {
    if (!open) return;
    const me = {};
    openStack.push(me);
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || openStack[openStack.length - 1] !== me) return;
      event.preventDefault();
      closeRef.current();
    };
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("keydown", onKey);
      openStack.splice(openStack.indexOf(me), 1);
    };
  }, [open]);

  if (!open) return null;
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/50 p-4">
      <div role="dialog" aria-modal="true" className={`w-full ${WIDTHS[size]} max-h-full overflow-auto rounded-xl bg-white shadow-xl dark:bg-gray-900`}>
        <div className="flex items-center justify-between border-b border-gray-200 px-5 py-3 dark:border-gray-700">
          <h2 className="text-lg font-semibold text-gray-900 dark:text-gray-100">{title}</h2>
          <Button variant="ghost" size="sm" onClick={() => closeRef.current()} aria-label="Tutup">
            <X className="h-4 w-4" />
          </Button>
        </div>
        <div className="px-5 py-4">{children}</div>
      </div>
    </div>
  );
}
