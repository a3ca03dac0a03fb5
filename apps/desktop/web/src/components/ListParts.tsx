// Pieces list screens share: a labelled field, tab buttons, a summary figure and a table with
// its loading and empty rows.
import type { ReactNode } from "react";
import { Button } from "./ui/Button";
import { Card } from "./ui/Card";

export interface FieldProps {
  label: ReactNode;
  hint?: ReactNode;
  /** Not a <label>: for content with buttons of its own, which a label would click. */
  plain?: boolean;
  className?: string;
  children: ReactNode;
}

/** A caption over its control; as a <label> the control takes the caption as its name. */
export function Field({ label, hint, plain = false, className = "", children }: FieldProps) {
  const Tag = plain ? "div" : "label";
  // The hint stays outside the label, so it is no part of the control's name.
  return (
    <div className={`flex flex-col gap-1 ${className}`}>
      <Tag className="flex flex-col gap-1">
        <span className="text-sm font-medium text-gray-700 dark:text-gray-300">{label}</span>
        {children}
      </Tag>
      {hint ? <span className="text-xs text-gray-500 dark:text-gray-400">{hint}</span> : null}
    </div>
  );
}

/** The look of a page select. */
export const SELECT_CLASS =
  "w-full rounded-lg border border-gray-300 bg-white px-3 py-2 text-sm disabled:opacity-60 dark:border-gray-600 dark:bg-gray-800";

/** A screen's tab buttons; the caller keeps which one is active. */
export function Tabs<T extends string>({ items, active, onChange }: { items: readonly (readonly [T, string])[]; active: T; onChange: (id: T) => void }) {
  return (
    <div role="tablist" className="flex gap-1 self-start rounded-lg bg-gray-100 p-1 dark:bg-gray-800">
      {items.map(([id, label]) => (
        <Button key={id} size="sm" role="tab" aria-selected={active === id} variant={active === id ? "primary" : "ghost"} onClick={() => onChange(id)}>
          {label}
        </Button>
      ))}
    </div>
  );
}

/** Positive colour above 0, warning colour otherwise. */
export const signedTone = (n: number) => (n > 0 ? "text-teal-700 dark:text-teal-400" : "text-red-600 dark:text-red-400");

export interface ListTableProps {
  headers: string[];
  loading: boolean;
  /** The text of the one row shown when there is nothing; null when there are rows. */
  empty: string | null;
  children: ReactNode;
}

export function ListTable({ headers, loading, empty, children }: ListTableProps) {
  const single = (text: string) => (
    <tr>
      <td colSpan={headers.length} className="px-3 py-6 text-center text-gray-500">
        {text}
      </td>
    </tr>
  );
  return (
    <div className="overflow-x-auto">
      <table className="w-full text-sm">
        <thead className="bg-gray-50 text-left text-xs uppercase text-gray-500 dark:bg-gray-800 dark:text-gray-400">
          <tr>
            {headers.map((h) => (
              <th key={h} className="px-3 py-2 font-medium">
                {h}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>{loading ? single("Memuat...") : empty !== null ? single(empty) : children}</tbody>
      </table>
    </div>
  );
}

/** One summary figure above a list. */
export function Figure({ label, value }: { label: string; value: string }) {
  return (
    <Card className="p-3">
      <div className="text-xs text-gray-500">{label}</div>
      <div className="text-lg font-semibold" data-testid={`figure-${label}`}>
        {value}
      </div>
    </Card>
  );
}
