// The catalogue as cards and the filter chips, both virtualised: a shop may hold 50,000
// products, and only the rows in view are in the page.
import { memo, useEffect, useRef, useState } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import { ImageOff } from "lucide-react";
import { productImageUrl } from "../../api";
import { Badge } from "../../components/ui/Badge";
import { formatMoney } from "../../lib/format";
import { cardPrice, linePrice, mixedStockText, namedUnits, type Unit } from "../../lib/pricing";
import type { Category, TillProduct } from "./types";

const TYPE_LABELS: Record<string, string> = { barang: "Barang", jasa: "Jasa" };

function Picture({ product, onClick }: { product: TillProduct; onClick?: () => void }) {
  const [failed, setFailed] = useState(false);
  const title = onClick ? "Klik untuk tambah satuan jual default" : undefined;
  const box = "flex aspect-[4/3] w-full items-center justify-center overflow-hidden rounded-md bg-gray-100 dark:bg-gray-800";
  const inner =
    product.has_image && !failed ? (
      <img src={productImageUrl(product.id)} alt="" loading="lazy" className="h-full w-full object-cover" onError={() => setFailed(true)} />
    ) : (
      <ImageOff className="h-6 w-6 text-gray-400" />
    );
  return onClick ? (
    <button type="button" title={title} className={box} onClick={onClick}>
      {inner}
    </button>
  ) : (
    <div className={box}>{inner}</div>
  );
}

interface CardProps {
  product: TillProduct;
  showImages: boolean;
  onAdd: (product: TillProduct, unit?: Unit) => void;
}

const ProductCard = memo(function ProductCard({ product, showImages, onAdd }: CardProps) {
  const units = namedUnits(product);
  const multi = units.length > 1;
  const body = (
    <>
      <div className="flex items-start justify-between gap-1">
        <Badge>{TYPE_LABELS[product.product_type] ?? product.product_type}</Badge>
        {product.product_type === "barang" ? (
          <span className="min-w-0 text-right text-xs leading-tight text-gray-600 dark:text-gray-400" data-testid="card-stock">
            {mixedStockText(product.stock_base ?? 0, product)}
          </span>
        ) : null}
      </div>
      <div className="line-clamp-2 text-sm font-medium text-gray-900 dark:text-gray-100">{product.name}</div>
    </>
  );
  const frame = "flex h-full w-full flex-col gap-1.5 rounded-lg border border-gray-200 bg-white p-2 text-left dark:border-gray-700 dark:bg-gray-900";
  if (multi) {
    return (
      <div className={frame} data-testid="product-card">
        {showImages ? <Picture product={product} onClick={() => onAdd(product)} /> : null}
        {body}
        <div className="mt-auto flex flex-col gap-1">
          {units.map((unit) => (
            <button
              key={unit.id}
              type="button"
              className="flex justify-between rounded-md bg-teal-50 px-2 py-1 text-xs text-teal-900 hover:bg-teal-100 dark:bg-teal-900/40 dark:text-teal-100"
              onClick={() => onAdd(product, unit)}
            >
              <span>{unit.unit_name}</span>
              <span className="font-semibold">{formatMoney(linePrice(product, unit, 1).unitPrice)}</span>
            </button>
          ))}
        </div>
      </div>
    );
  }
  return (
    <button type="button" className={`${frame} hover:border-teal-600`} data-testid="product-card" onClick={() => onAdd(product)}>
      {showImages ? <Picture product={product} /> : null}
      {body}
      <div className="mt-auto text-sm font-semibold text-teal-800 dark:text-teal-300">
        {formatMoney(cardPrice(product))}
        {product.base_unit_name ? <span className="font-normal text-gray-500">/{units[0]?.unit_name || product.base_unit_name}</span> : null}
      </div>
    </button>
  );
});

export interface ProductGridProps {
  products: TillProduct[];
  showImages: boolean;
  /** Changes when the filter or search changes: the grid goes back to the top. */
  queryKey: string;
  /** The search whose answer is shown; absent while an earlier answer stands in. */
  shownSearch?: string;
  loading: boolean;
  onAdd: (product: TillProduct, unit?: Unit) => void;
}

// Its own props only: a change of the cart or a notice does not redraw the grid.
export const ProductGrid = memo(function ProductGrid({ products, showImages, queryKey, shownSearch, loading, onAdd }: ProductGridProps) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const columns = showImages ? 4 : 5;
  const rows = Math.ceil(products.length / columns);
  const virtualizer = useVirtualizer({
    count: rows,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => (showImages ? 250 : 130),
    // One row beyond the view each way: every row more is cards to draw on each keystroke.
    overscan: 1,
  });
  useEffect(() => {
    if (scrollRef.current?.scrollTop) virtualizer.scrollToOffset(0);
  }, [queryKey, virtualizer]);

  return (
    <div ref={scrollRef} className="min-h-0 flex-1 overflow-auto" data-testid="product-grid" data-search={shownSearch}>
      {products.length === 0 ? (
        <p className="p-6 text-center text-sm text-gray-500">{loading ? "Memuat produk..." : "Produk tidak ditemukan"}</p>
      ) : (
        <div className="relative w-full" style={{ height: virtualizer.getTotalSize() }}>
          {virtualizer.getVirtualItems().map((row) => (
            <div
              key={row.key}
              data-index={row.index}
              ref={virtualizer.measureElement}
              className="absolute left-0 top-0 grid w-full gap-2 pb-2"
              style={{ transform: `translateY(${row.start}px)`, gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))` }}
            >
              {products.slice(row.index * columns, row.index * columns + columns).map((product) => (
                <ProductCard key={product.id} product={product} showImages={showImages} onAdd={onAdd} />
              ))}
            </div>
          ))}
        </div>
      )}
    </div>
  );
});

export interface ChipsProps {
  categories: Category[];
  type: string;
  category: string;
  onType: (type: string) => void;
  onCategory: (id: string) => void;
}

const TYPE_CHIPS = [
  { id: "", label: "Semua" },
  { id: "barang", label: "Barang" },
  { id: "jasa", label: "Jasa" },
];

/** The categories a chip is shown for: active, and not named like a product type. */
export const chipCategories = (categories: Category[]) =>
  categories.filter((c) => c.is_active !== false && !["barang", "jasa"].includes(c.name.toLowerCase()));

// Chips wrap onto further rows; past three rows the box scrolls down, so every category stays
// reachable without scrolling sideways.
export const FilterChips = memo(function FilterChips({ categories, type, category, onType, onCategory }: ChipsProps) {
  const chips = [
    ...TYPE_CHIPS.map((t) => ({ key: "t:" + t.id, label: t.label, selected: !category && type === t.id, pick: () => onType(t.id) })),
    ...categories.map((c) => ({
      key: "c:" + c.id,
      label: c.name,
      selected: category === c.id,
      pick: () => onCategory(category === c.id ? "" : c.id),
    })),
  ];
  return (
    <div className="flex max-h-[7rem] shrink-0 flex-wrap gap-1.5 overflow-y-auto pb-1" data-testid="filter-chips">
      {chips.map((chip) => (
        <button
          key={chip.key}
          type="button"
          aria-pressed={chip.selected}
          className={`h-8 max-w-full truncate rounded-full px-3 text-sm ${chip.selected ? "bg-teal-700 text-white" : "bg-gray-200 text-gray-800 hover:bg-gray-300 dark:bg-gray-800 dark:text-gray-100"}`}
          onClick={chip.pick}
        >
          {chip.label}
        </button>
      ))}
    </div>
  );
});
