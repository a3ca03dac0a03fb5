// Query strings and the page shape of list replies.

export type QueryValue = string | number | boolean;
export type QueryObject = Record<string, QueryValue>;
type Loose = Record<string, QueryValue | null | undefined>;

const encode = (pairs: [string, string][]) => (pairs.length ? "?" + new URLSearchParams(pairs).toString() : "");

/** Every key the caller gives, in its order; a lone "?" for an empty object. */
export function objectQuery(query?: QueryObject): string {
  if (query === undefined) return "";
  return "?" + new URLSearchParams(Object.entries(query).map(([k, v]) => [k, String(v)])).toString();
}

const isSet = (v: QueryValue | null | undefined): v is QueryValue =>
  v !== undefined && v !== null && v !== "" && v !== 0 && v !== false;

function pairs(keys: readonly string[], params: Loose = {}): [string, string][] {
  return keys.flatMap((k) => (isSet(params[k]) ? [[k, String(params[k])] as [string, string]] : []));
}

export interface ReportParams {
  date_from?: string;
  date_to?: string;
  page?: number;
  limit?: number;
  search?: string;
}
export interface AdjustmentParams {
  date_from?: string;
  date_to?: string;
  search?: string;
  page?: number;
  limit?: number;
}
export interface ExpenseParams {
  date_from?: string;
  date_to?: string;
  category_id?: string;
  page?: number;
  limit?: number;
}

const REPORT_KEYS = ["date_from", "date_to", "page", "limit", "search"] as const;
const ADJUSTMENT_KEYS = ["date_from", "date_to", "search", "page", "limit"] as const;
const EXPENSE_KEYS = ["date_from", "date_to", "category_id", "page", "limit"] as const;

export const reportPairs = (p?: ReportParams) => pairs(REPORT_KEYS, p as Loose);
export const reportQuery = (p?: ReportParams) => encode(reportPairs(p));
export const adjustmentQuery = (p?: AdjustmentParams) => encode(pairs(ADJUSTMENT_KEYS, p as Loose));
export const expenseQuery = (p?: ExpenseParams) => encode(pairs(EXPENSE_KEYS, p as Loose));
export const searchQuery = (search?: string) => encode(pairs(["search"], { search }));
export const withPairs = (base: [string, string][], extra: [string, string][]) => encode([...base, ...extra]);

export interface Page<T> {
  items: T[];
  total: number;
  page: number;
  limit: number;
}

/** Either reply shape of a list: a plain array (paged here) or a page object. */
export function normalizePage<T>(reply: unknown, page: unknown = 1, limit: unknown = 25): Page<T> {
  const p = Number(page ?? 1);
  const l = Number(limit ?? 25);
  if (Array.isArray(reply)) {
    const start = (p - 1) * l;
    return { items: reply.slice(start, start + l) as T[], total: reply.length, page: p, limit: l };
  }
  const obj = (reply !== null && typeof reply === "object" ? reply : {}) as Record<string, unknown>;
  const items = (Array.isArray(obj.items) ? obj.items : []) as T[];
  return {
    items,
    total: typeof obj.total === "number" ? obj.total : items.length,
    page: typeof obj.page === "number" && obj.page ? obj.page : p,
    limit: typeof obj.limit === "number" && obj.limit ? obj.limit : l,
  };
}
