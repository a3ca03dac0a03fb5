// Finding one goods product by name or code: a field that asks on every keystroke, a drop-down
// of up to 10 matches, and the chosen product with "Ganti".
import type { ReactNode } from "react";
import { useQuery } from "@tanstack/react-query";
import { api, normalizePage } from "../api";
import { formatQty } from "../lib/format";
import { Button } from "./ui/Button";
import { TextInput } from "./ui/TextInput";

export interface SearchProduct {
  id: string;
  name: string;
  sku?: string | null;
  stock_base?: number | null;
  base_unit_name?: string | null;
}

export interface ProductSearchBoxProps {
  search: string;
  onSearch: (text: string) => void;
  chosen: SearchProduct | null;
  onChoose: (product: SearchProduct) => void;
  onClear: () => void;
  /** What the chosen box says under the name, "Stok: 12 pcs" say. */
  describe: (product: SearchProduct) => ReactNode;
}

export function ProductSearchBox({ search, onSearch, chosen, onChoose, onClear, describe }: ProductSearchBoxProps) {
  const text = search.trim();
  const results = useQuery({
    queryKey: ["products", "search", "barang", text],
    queryFn: async () =>
      normalizePage<SearchProduct>(await api.getProductsPage({ page: 1, limit: 10, product_type: "barang", search: text })).items,
    enabled: text !== "" && chosen === null,
  });

  if (chosen) {
    return (
      <div className="flex items-center justify-between gap-3 rounded-lg border border-teal-200 bg-teal-50 px-3 py-2 dark:border-teal-900 dark:bg-teal-950" data-testid="chosen-product">
        <div className="min-w-0">
          <div className="truncate font-medium">{chosen.name}</div>
          <div className="text-sm text-gray-600 dark:text-gray-400">{describe(chosen)}</div>
        </div>
        <Button variant="secondary" size="sm" onClick={onClear}>
          Ganti
        </Button>
      </div>
    );
  }
  // A cached answer that a change of stock made stale is not offered while it reloads: its stock
  // figures would fill the counted stock with a number that no longer holds.
  const reloading = results.isStale && results.isFetching;
  const items = text !== "" && !reloading ? (results.data ?? []) : [];
  return (
    <div className="relative">
      <TextInput placeholder="Cari nama atau SKU produk barang..." value={search} onChange={(e) => onSearch(e.target.value)} aria-label="Produk" />
      {items.length > 0 ? (
        <ul role="listbox" className="absolute z-20 mt-1 max-h-64 w-full overflow-auto rounded-lg border border-gray-200 bg-white shadow-lg dark:border-gray-700 dark:bg-gray-900">
          {items.map((p) => (
            <li key={p.id}>
              <button
                type="button"
                role="option"
                aria-selected={false}
                className="flex w-full items-center justify-between gap-3 px-3 py-2 text-left text-sm hover:bg-gray-100 dark:hover:bg-gray-800"
                onClick={() => onChoose(p)}
              >
                <span className="truncate">{p.name}</span>
                <span className="shrink-0 text-gray-500">Stok: {formatQty(p.stock_base ?? 0)}</span>
              </button>
            </li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}
