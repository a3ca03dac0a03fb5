// The footer of a paged list: "Halaman 2 / 5" between a previous and a next button.
import type { ReactNode } from "react";
import { Button } from "./ui/Button";

export const PAGE_LIMIT = 25;

/** At least one page, even for nothing. */
export const pageCount = (total: number, limit = PAGE_LIMIT) => Math.max(1, Math.ceil((total || 0) / limit));

export interface PagerProps {
  page: number;
  pages: number;
  onPage: (page: number) => void;
  /** Text before the page buttons (a count of rows, say). */
  summary?: ReactNode;
  /** Text after "Halaman p / n", as in " (40 data)". */
  suffix?: string;
  prevLabel?: ReactNode;
  nextLabel?: ReactNode;
}

export function Pager({ page, pages, onPage, summary, suffix = "", prevLabel = "Sebelumnya", nextLabel = "Berikutnya" }: PagerProps) {
  return (
    <div className="flex flex-wrap items-center justify-between gap-2 px-4 py-3 text-sm text-gray-600 dark:text-gray-400">
      <span>{summary}</span>
      <div className="flex items-center gap-2">
        <Button variant="secondary" size="sm" disabled={page <= 1} onClick={() => onPage(page - 1)} aria-label="Halaman sebelumnya">
          {prevLabel}
        </Button>
        <span data-testid="pager-page">
          Halaman {page} / {pages}
          {suffix}
        </span>
        <Button variant="secondary" size="sm" disabled={page >= pages} onClick={() => onPage(page + 1)} aria-label="Halaman berikutnya">
          {nextLabel}
        </Button>
      </div>
    </div>
  );
}
