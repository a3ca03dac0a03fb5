// The product screen: the paged, filtered list of active products, the product form,
// deactivation, and the stock correction tab.
import { useState } from "react";
import { keepPreviousData, useQuery } from "@tanstack/react-query";
import { ChevronLeft, ChevronRight, Pencil, Plus, PowerOff } from "lucide-react";
import { api, normalizePage, productImageUrl, staleStock } from "../../api";
import { ListTable, SELECT_CLASS, Tabs } from "../../components/ListParts";
import { pageCount, Pager } from "../../components/Pager";
import { StockCorrectionPanel } from "../../components/stock/StockCorrectionPanel";
import { Badge } from "../../components/ui/Badge";
import { Button } from "../../components/ui/Button";
import { Card } from "../../components/ui/Card";
import { TextInput } from "../../components/ui/TextInput";
import { errorText, NoticeLine, useNotice } from "../../components/useNotice";
import { formatMoney, formatQty } from "../../lib/format";
import { cardPrice, mixedStockText, type Product } from "../../lib/pricing";
import { usePermissions } from "../../lib/usePermissions";
import { useSession } from "../../stores/session";
import { defaultFormValues, formFromProduct, type ProductFormValues } from "./form";
import { isLowStock, listFooter, listQuery, unitLines } from "./list";
import { PictureImage, ProductForm } from "./ProductForm";
import type { Category, ProductRecord, ProductType } from "./types";

type Tab = "daftar" | "koreksi";

const TABS = [
  ["daftar", "Daftar Produk"],
  ["koreksi", "Koreksi Stok"],
] as const;

interface OpenForm {
  values: ProductFormValues;
  product: ProductRecord | null;
  skuLocked: boolean;
  /** A new key per opening, so every opening rebuilds the form. */
  serial: number;
}

const TYPE_FILTERS: [ProductType | "", string][] = [
  ["", "Semua"],
  ["barang", "Barang"],
  ["jasa", "Jasa"],
];

const DEACTIVATE_TEXT =
  "Produk tidak akan muncul di kasir lagi. Jika produk sudah pernah digunakan dalam transaksi, produk tidak dapat dihapus permanen — hanya dinonaktifkan dan data transaksi tetap tersimpan.";

export default function ProductScreen() {
  const { can } = usePermissions();
  const canWrite = can("products.write");
  const autoSku = useSession((s) => s.settings?.sku_auto_generate === true);
  const { notice, show } = useNotice(3000);

  const [tab, setTab] = useState<Tab>("daftar");
  const [page, setPage] = useState(1);
  const [search, setSearch] = useState("");
  const [type, setType] = useState<ProductType | "">("");
  const [categoryId, setCategoryId] = useState("");
  const [pictureVersion, setPictureVersion] = useState(0);
  const [form, setForm] = useState<OpenForm | null>(null);
  const [deactivating, setDeactivating] = useState<string | null>(null);

  const query = listQuery(page, type, search, categoryId);
  const list = useQuery({
    queryKey: ["products", "list", page, type, search, categoryId],
    queryFn: async () => normalizePage<ProductRecord>(await api.getProductsPage(query), page),
    placeholderData: keepPreviousData,
  });
  const categories = useQuery({ queryKey: ["categories"], queryFn: () => api.getCategories<Category[]>() });
  const categoryList = categories.data ?? [];

  const filter = <T,>(set: (v: T) => void) => (v: T) => {
    set(v);
    setPage(1);
  };

  const openNew = async () => {
    let sku = "";
    if (autoSku) {
      try {
        sku = (await api.getNextProductSku<{ sku?: string }>())?.sku ?? "";
      } catch {
        sku = "";
      }
    }
    setForm({ values: defaultFormValues(sku), product: null, skuLocked: autoSku, serial: Date.now() });
  };

  const openEdit = (p: ProductRecord) => setForm({ values: formFromProduct(p), product: p, skuLocked: false, serial: Date.now() });

  const deactivate = async (p: ProductRecord) => {
    if (!window.confirm(`Nonaktifkan "${p.name}"?\n\n${DEACTIVATE_TEXT}`)) return;
    setDeactivating(p.id);
    try {
      const reply = await api.deleteProduct<{ message?: string }>(p.id);
      void staleStock();
      show(reply?.message ?? "");
    } catch (e) {
      show(errorText(e, "Gagal menonaktifkan produk"), "error");
    } finally {
      setDeactivating(null);
    }
  };

  const data = list.data;
  const total = data?.total ?? 0;
  const rows = data?.items ?? [];
  const columns = ["Gambar", "Nama", "Tipe", "Harga", "Stok", "Min Stok", "Satuan", ...(canWrite ? ["Aksi"] : [])];

  return (
    <div className="flex flex-col gap-4 p-6">
      <div className="flex flex-wrap items-center gap-3">
        <h1 className="text-2xl font-semibold">Produk</h1>
        {canWrite ? <Tabs items={TABS} active={tab} onChange={setTab} /> : null}
        <div className="flex-1" />
        {canWrite && tab === "daftar" ? (
          <Button onClick={openNew}>
            <Plus className="h-4 w-4" />
            Tambah Produk
          </Button>
        ) : null}
      </div>
      <NoticeLine notice={notice} />

      {tab === "koreksi" && canWrite ? (
        <StockCorrectionPanel />
      ) : (
        <Card>
          <div className="flex flex-wrap items-center gap-3 border-b border-gray-200 p-4 dark:border-gray-700">
            <TextInput
              className="max-w-xs"
              placeholder="Cari nama atau SKU..."
              value={search}
              onChange={(e) => filter(setSearch)(e.target.value)}
            />
            <select
              aria-label="Kategori"
              className={`${SELECT_CLASS} max-w-56`}
              value={categoryId}
              onChange={(e) => filter(setCategoryId)(e.target.value)}
            >
              <option value="">Semua kategori</option>
              {categoryList.map((c) => (
                <option key={c.id} value={c.id}>
                  {c.name}
                </option>
              ))}
            </select>
            <div className="flex gap-1">
              {TYPE_FILTERS.map(([id, label]) => (
                <Button key={label} size="sm" variant={type === id ? "primary" : "secondary"} aria-pressed={type === id} onClick={() => filter(setType)(id)}>
                  {label}
                </Button>
              ))}
            </div>
          </div>
          <ListTable headers={columns} query={list} empty={rows.length === 0 ? "Tidak ada produk" : null}>
            {rows.map((p) => (
              <ProductRow
                key={p.id}
                product={p}
                pictureVersion={pictureVersion}
                canWrite={canWrite}
                busy={deactivating === p.id}
                onEdit={() => openEdit(p)}
                onDeactivate={() => deactivate(p)}
              />
            ))}
          </ListTable>
          <Pager
            page={page}
            pages={pageCount(total)}
            onPage={setPage}
            summary={data ? listFooter(total, page) : null}
            prevLabel={<ChevronLeft className="h-4 w-4" />}
            nextLabel={<ChevronRight className="h-4 w-4" />}
          />
        </Card>
      )}

      {form ? (
        <ProductForm
          key={form.serial}
          initial={form.values}
          productId={form.product?.id ?? null}
          hasImage={form.product?.has_image === true}
          skuLocked={form.skuLocked}
          categories={categoryList}
          pictureVersion={pictureVersion}
          onClose={() => setForm(null)}
          onSaved={() => {
            setPictureVersion((v) => v + 1);
            setForm(null);
            show("Produk berhasil disimpan");
          }}
          onNotice={show}
          onOpenCorrections={() => {
            setForm(null);
            setTab("koreksi");
          }}
        />
      ) : null}
    </div>
  );
}

function ProductRow(props: {
  product: ProductRecord;
  pictureVersion: number;
  canWrite: boolean;
  busy: boolean;
  onEdit: () => void;
  onDeactivate: () => void;
}) {
  const p = props.product;
  const goods = p.product_type === "barang";
  const low = isLowStock(p);
  const warn = low ? "font-medium text-red-600 dark:text-red-400" : "";
  return (
    <tr className="border-t border-gray-100 dark:border-gray-800" data-testid="product-row" data-low-stock={low || undefined}>
      <td className="px-3 py-2">
        <div className="flex h-10 w-12 items-center justify-center overflow-hidden rounded bg-gray-50 dark:bg-gray-800">
          <PictureImage src={p.has_image ? productImageUrl(p.id, props.pictureVersion) : null} alt={p.name} lazy />
        </div>
      </td>
      <td className="px-3 py-2">
        <div className="font-medium">{p.name}</div>
        {p.sku ? <div className="text-xs text-gray-500">{p.sku}</div> : null}
      </td>
      <td className="px-3 py-2">
        <Badge variant={goods ? "default" : "pending"}>{p.product_type}</Badge>
      </td>
      <td className="px-3 py-2 whitespace-nowrap">{formatMoney(cardPrice(p as Product))}</td>
      <td className={`px-3 py-2 whitespace-nowrap ${warn}`}>{goods ? mixedStockText(p.stock_base ?? 0, p as Product) : "-"}</td>
      <td className={`px-3 py-2 ${warn}`}>{goods && (p.min_stock_base ?? 0) > 0 ? formatQty(p.min_stock_base) : "-"}</td>
      <td className="px-3 py-2 text-xs">
        {unitLines(p).map((line, i) => (
          <div key={i}>{line}</div>
        ))}
      </td>
      {props.canWrite ? (
        <td className="px-3 py-2 whitespace-nowrap">
          <Button variant="ghost" size="sm" title="Edit" aria-label={`Edit ${p.name}`} onClick={props.onEdit}>
            <Pencil className="h-4 w-4" />
          </Button>
          <Button
            variant="ghost"
            size="sm"
            title="Nonaktifkan — tidak dijual lagi"
            aria-label={`Nonaktifkan ${p.name}`}
            disabled={props.busy}
            onClick={props.onDeactivate}
          >
            <PowerOff className="h-4 w-4" />
          </Button>
        </td>
      ) : null}
    </tr>
  );
}
