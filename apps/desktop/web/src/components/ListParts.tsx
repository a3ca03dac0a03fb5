// Pieces list screens share: a labelled field, tab buttons, a summary figure and a table with
// its loading, failed and empty rows.
import type { ReactNode } from "react";
import { Button } from "./ui/Button";
import { Card } from "./ui/Card";
import { errorText } from "./useNotice";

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

/** What a list needs of its query (a react-query result): its answer, its failure, a second try. */
export interface ListQuery {
  data: unknown;
  error: unknown;
  isPending: boolean;
  isEnabled: boolean;
  isFetching: boolean;
  refetch: () => unknown;
}

/**
 * Where a list stands: waiting for its first answer, failed with nothing to show, or shown (its
 * rows, or its empty text, maybe beside a reload that failed). A query that is off waits for
 * nothing.
 */
export function listState(query: ListQuery): "loading" | "failed" | "shown" {
  if (query.isPending && query.isEnabled) return "loading";
  return query.error && query.data === undefined ? "failed" : "shown";
}

/**
 * A failed load, in the words the report views use: the server's text, else a plain one; with
 * "Coba lagi", which asks again. Nothing while the query has not failed.
 */
export function LoadFailure({ query, className = "" }: { query: ListQuery; className?: string }) {
  if (!query.error) return null;
  return (
    <div role="alert" className={`flex flex-wrap items-center gap-3 text-sm text-red-600 dark:text-red-400 ${className}`}>
      <span className="whitespace-pre-line">{errorText(query.error, "Gagal memuat data")}</span>
      <Button variant="secondary" size="sm" disabled={query.isFetching} onClick={() => void query.refetch()}>
        Coba lagi
      </Button>
    </div>
  );
}

export interface ListTableProps {
  headers: string[];
  /**
   * The query that fills the list: "Memuat..." until its first answer, a failed load said in
   * place of the rows, or beside the rows of an earlier answer, which stay.
   */
  query?: ListQuery;
  /** For a list no query fills (lines being typed): whether it waits. */
  loading?: boolean;
  /** The text of the one row shown when there is nothing; null when there are rows. */
  empty: string | null;
  children: ReactNode;
}

export function ListTable({ headers, query, loading = false, empty, children }: ListTableProps) {
  const state = query ? listState(query) : loading ? "loading" : "shown";
  const single = (content: ReactNode) => (
    <tr>
      <td colSpan={headers.length} className="px-3 py-6 text-center text-gray-500">
        {content}
      </td>
    </tr>
  );
  const body =
    state === "loading" ? (
      single("Memuat...")
    ) : state === "failed" && query ? (
      single(<LoadFailure query={query} className="justify-center" />)
    ) : empty !== null ? (
      single(empty)
    ) : (
      children
    );
  return (
    <>
      {state === "shown" && query ? <LoadFailure query={query} className="px-3 py-2" /> : null}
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
          <tbody>{body}</tbody>
        </table>
      </div>
    </>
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
