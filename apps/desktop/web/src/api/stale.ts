// Marking cached answers stale after a change. Keys match by prefix: ["report", "stok"] also
// marks ["report", "stok", from, to, page].
import type { QueryClient, QueryKey } from "@tanstack/react-query";
import { queryClient } from "../lib/queryClient";

/** Every query whose key begins with one of these moves with stock. */
export const STOCK_REFRESH_KEYS: readonly QueryKey[] = [
  ["products"],
  ["dashboard"],
  ["report", "stok"],
  ["report", "mutasi-stok"],
  ["report", "koreksi-stok"],
  ["report", "profit"],
  ["report", "laba"],
  ["report", "pengeluaran"],
  ["stock-adjustments"],
  ["stock-usages"],
  ["expenses"],
];

/** Marks stale (and reloads, when shown) every query under each of the given key prefixes. */
export function markStale(keys: readonly QueryKey[], client: QueryClient = queryClient): Promise<void> {
  return Promise.all(keys.map((queryKey) => client.invalidateQueries({ queryKey }))).then(() => undefined);
}

/** After a sale, purchase, return, correction, usage, expense deletion, product change or import. */
export const staleStock = (client: QueryClient = queryClient) => markStale(STOCK_REFRESH_KEYS, client);
