import { useEffect, useRef, type ReactNode } from "react";
import { X } from "lucide-react";
import { Button } from "./Button";

export type DialogSize = "sm" | "md" | "lg" | "xl";

const WIDTHS: Record<DialogSize, string> = { sm: "max-w-sm", md: "max-w-lg", lg: "max-w-3xl", xl: "max-w-5xl" };

// Open dialogs, the last opened on top: Escape closes only that one, and Tab cycles in it.
const openStack: object[] = [];

const FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/** The fields and buttons Tab visits, in document order; hidden ones are skipped. */
export function focusables(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((el) => el.tabIndex >= 0 && el.getClientRects().length > 0);
}

/**
 * Where Tab (or Shift+Tab) goes from `active` inside `root`: round from the last to the first and
 * back, and into the dialog from anywhere outside it. Null: the browser's own step stays inside.
 */
export function nextFocus(root: HTMLElement, active: Element | null, back: boolean): HTMLElement | null {
  const items = focusables(root);
  if (!items.length) return root;
  const at = active ? items.indexOf(active as HTMLElement) : -1;
  if (at < 0) return back ? items[items.length - 1] : items[0];
  if (back && at === 0) return items[items.length - 1];
  if (!back && at === items.length - 1) return items[0];
  return null;
}

export interface DialogProps {
  open: boolean;
  onClose: () => void;
  title: ReactNode;
  size?: DialogSize;
  children?: ReactNode;
  /** Escape, before the dialog closes: true when something inside it took the key (a question it asks). */
  onEscape?: () => boolean;
}

export function Dialog({ open, onClose, title, size = "md", children, onEscape }: DialogProps) {
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const escapeRef = useRef(onEscape);
  escapeRef.current = onEscape;
  const panelRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const me = {};
    openStack.push(me);
    // The page behind the backdrop keeps no focus: the dialog takes it unless a field of its own
    // already has, and gives it back on closing unless someone has moved it meanwhile.
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const panel = panelRef.current;
    if (panel && !panel.contains(document.activeElement)) panel.focus();
    const onKey = (event: KeyboardEvent) => {
      if (openStack[openStack.length - 1] !== me) return;
      if (event.key === "Escape") {
        event.preventDefault();
        if (!escapeRef.current?.()) closeRef.current();
      } else if (event.key === "Tab" && panelRef.current) {
        const next = nextFocus(panelRef.current, document.activeElement, event.shiftKey);
        if (!next) return;
        event.preventDefault();
        next.focus();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("keydown", onKey);
      openStack.splice(openStack.indexOf(me), 1);
      const active = document.activeElement;
      if (opener?.isConnected && (!active || active === document.body || panel?.contains(active))) opener.focus();
    };
  }, [open]);

  if (!open) return null;
  return (
    // A click on the backdrop leaves the focus where it was: the dialog's keys still reach it.
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/50 p-4" onMouseDown={(e) => e.target === e.currentTarget && e.preventDefault()}>
      <div
        ref={panelRef}
        role="dialog"
        aria-modal="true"
        tabIndex={-1}
        className={`w-full ${WIDTHS[size]} max-h-full overflow-auto rounded-xl bg-white shadow-xl outline-none dark:bg-gray-900`}
      >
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
