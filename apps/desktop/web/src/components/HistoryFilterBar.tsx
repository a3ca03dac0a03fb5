// Dates ("Dari", "Sampai", applied by "Terapkan") and an optional search that applies at once,
// with the page they reset. Lists of history, expenses and reports share it.
import { useState } from "react";
import { firstOfMonthText, todayText } from "../lib/format";
import { Button } from "./ui/Button";
import { DateInput } from "./ui/DateInput";
import { TextInput } from "./ui/TextInput";

export interface HistoryFilter {
  from: string;
  to: string;
  setFrom(v: string): void;
  setTo(v: string): void;
  /** The dates the list is asked for; empty = no bound. */
  applied: { from: string; to: string };
  apply(): void;
  search: string;
  setSearch(v: string): void;
  page: number;
  setPage(p: number): void;
}

/** Starts at this month: the first of the month to today, local dates. */
export function useHistoryFilter(): HistoryFilter {
  const [from, setFrom] = useState(() => firstOfMonthText());
  const [to, setTo] = useState(() => todayText());
  const [applied, setApplied] = useState({ from, to });
  const [search, setSearchText] = useState("");
  const [page, setPage] = useState(1);
  return {
    from,
    to,
    setFrom,
    setTo,
    applied,
    apply() {
      if (applied.from !== from || applied.to !== to) setPage(1);
      setApplied({ from, to });
    },
    search,
    setSearch(v) {
      setSearchText(v);
      setPage(1);
    },
    page,
    setPage,
  };
}

/** The list's query: dates and search only when set. */
export function historyParams(f: HistoryFilter, limit = 25) {
  const search = f.search.trim();
  return {
    ...(f.applied.from ? { date_from: f.applied.from } : {}),
    ...(f.applied.to ? { date_to: f.applied.to } : {}),
    ...(search ? { search } : {}),
    page: f.page,
    limit,
  };
}

export interface HistoryFilterBarProps {
  filter: HistoryFilter;
  /** Placeholder of the search field; without one there is no search field. */
  searchPlaceholder?: string;
}

export function HistoryFilterBar({ filter, searchPlaceholder }: HistoryFilterBarProps) {
  return (
    <div className="flex flex-wrap items-end gap-3">
      <label className="flex flex-col gap-1 text-sm text-gray-600 dark:text-gray-400">
        Dari
        <DateInput className="w-36" value={filter.from} onChange={filter.setFrom} aria-label="Dari" />
      </label>
      <label className="flex flex-col gap-1 text-sm text-gray-600 dark:text-gray-400">
        Sampai
        <DateInput className="w-36" value={filter.to} onChange={filter.setTo} aria-label="Sampai" />
      </label>
      <Button variant="secondary" onClick={filter.apply}>
        Terapkan
      </Button>
      {searchPlaceholder ? (
        <TextInput
          className="w-56"
          placeholder={searchPlaceholder}
          value={filter.search}
          onChange={(e) => filter.setSearch(e.target.value)}
        />
      ) : null}
    </div>
  );
}
