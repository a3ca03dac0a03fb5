// Changing a stored sale: its lines, the receipt discount, the customer and, on credit, the due
// date, with a preview priced by the client rules at the sale's own tax rate before the server
// prices it again. A sale with returns keeps its lines and discount: only the customer and the
// due date can change.
import { useEffect, useMemo, useState } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Minus, Plus, X } from "lucide-react";
import { api, markStale, staleStock } from "../../api";
import { Field } from "../../components/ListParts";
import { useSubmit } from "../../components/useSubmit";
import { Button } from "../../components/ui/Button";
import { DateInput } from "../../components/ui/DateInput";
import { Dialog } from "../../components/ui/Dialog";
import { TextInput } from "../../components/ui/TextInput";
import { formatDateTime, formatMoney } from "../../lib/format";
import { linePrice, taxLabel, type Unit } from "../../lib/pricing";
import { useSession } from "../../stores/session";
import { methodLabel, saleStatusLabel } from "../documents/labels";
import { DialogFooter, EditLoadState, Facts, MatchList, newKey, NumberText, PartySelect, useEditLoad } from "../documents/ui";
import {
  addProduct,
  checkEdit,
  defaultUnit,
  editBody,
  linesFromDetail,
  mergeSource,
  linesLocked,
  pickableUnits,
  preview,
  priceLine,
  readDiscount,
  readQty,
  saleTaxRate,
  searchMatches,
  storedFigures,
  type EditLine,
} from "./edit";
import { fetchSale } from "./printSale";
import { saleDetailKey } from "./SaleDetailDialog";
import type { Customer, EditProduct, SaleDetail } from "./types";

export interface SaleEditDialogProps {
  id: string;
  /** True while the sale and the products load. */
  onLoading: (loading: boolean) => void;
  onClose: () => void;
}


export function SaleEditDialog({ id, onLoading, onClose }: SaleEditDialogProps) {
  const queryClient = useQueryClient();
  const settings = useSession((s) => s.settings);
  const [sale, setSale] = useState<SaleDetail | null>(null);
  const [loaded, setLoaded] = useState<Map<string, EditProduct>>(new Map());
  const [lastSearch, setLastSearch] = useState<EditProduct[]>([]);
  const [lines, setLines] = useState<EditLine[]>([]);
  const [discountText, setDiscountText] = useState("0");
  const [customerId, setCustomerId] = useState("");
  const [dueDate, setDueDate] = useState("");
  const [search, setSearch] = useState("");
  const [picking, setPicking] = useState<EditProduct | null>(null);
  const submit = useSubmit();

  const loadError = useEditLoad(
    () => Promise.all([fetchSale(id), api.getProducts<EditProduct[]>()]),
    ([detail, products]) => {
      setSale(detail);
      setLines(linesFromDetail(detail));
      setDiscountText(String(detail.discount ?? 0));
      setCustomerId(detail.customer_id ?? "");
      setDueDate(detail.due_date ?? "");
      setLoaded(mergeSource(new Map(), Array.isArray(products) ? products : []));
    },
    onLoading,
  );

  const customers = useQuery({ queryKey: ["customers"], queryFn: () => api.getCustomers<Customer[]>(), enabled: sale !== null });
  const term = search.trim();
  const found = useQuery({
    queryKey: ["products", "sale-edit", term],
    queryFn: () => api.getProducts<EditProduct[]>({ search: term }),
    enabled: sale !== null && term !== "",
  });
  useEffect(() => {
    if (found.data) setLastSearch(Array.isArray(found.data) ? found.data : []);
  }, [found.data]);

  const source = useMemo(() => mergeSource(loaded, lastSearch), [loaded, lastSearch]);
  const discount = readDiscount(discountText);
  const taxRate = sale ? saleTaxRate(sale, settings) : 0;
  const locked = sale !== null && linesLocked(sale);
  const totals = sale && locked ? storedFigures(sale) : preview(lines, source, discount, taxRate);
  const matches = term && found.data ? searchMatches(Array.isArray(found.data) ? found.data : [], term) : [];
  const credit = sale?.payment_method === "kredit";

  function add(product: EditProduct, unit: Unit) {
    setLines((ls) => addProduct(ls, product, unit, newKey));
    setSearch("");
    setPicking(null);
  }

  function choose(product: EditProduct) {
    if (pickableUnits(product).length > 1) setPicking(product);
    else add(product, defaultUnit(product));
  }

  const setQty = (key: string, qty: number) => setLines((ls) => ls.map((l) => (l.key === key ? { ...l, qty } : l)));

  const save = (sold: SaleDetail) =>
    submit.run("Gagal menyimpan perubahan", async () => {
      const form = { lines, customerId, dueDate, discount };
      const refused = checkEdit(sold, form, totals);
      if (refused) return refused;
      const reply = await api.updateSale<SaleDetail>(sold.id, editBody(sold, form));
      queryClient.setQueryData(saleDetailKey(sold.id), reply);
      void markStale([["sales"], ["receivables"]], queryClient);
      void staleStock(queryClient);
      onClose();
    });

  return (
    <Dialog open onClose={onClose} title={sale ? `Edit ${sale.invoice_no}` : "Edit Penjualan"} size="xl">
      <EditLoadState loaded={sale !== null} error={loadError} />
      {sale ? (
        <div className="flex flex-col gap-4 text-sm">
          <Facts
            rows={[
              ["Tanggal", formatDateTime(sale.created_at)],
              ["Pembayaran", `${methodLabel(sale.payment_method)} · ${saleStatusLabel(sale.payment_method, sale.payment_status)}`],
              ["Sudah dibayar (termasuk uang muka)", credit && formatMoney(sale.paid_amount)],
            ]}
          />

          {locked ? (
            <p role="note" className="rounded-lg border border-amber-300 bg-amber-50 px-3 py-2 text-amber-900 dark:border-amber-700 dark:bg-amber-950 dark:text-amber-200">
              {`Penjualan ini sudah memiliki retur: item dan diskonnya tidak dapat diubah (hapus returnya dulu). Yang dapat diubah hanya pelanggan${credit ? " dan jatuh tempo" : ""}.`}
            </p>
          ) : null}

          {locked ? (
            <section className="flex flex-col gap-2">
              <h3 className="font-semibold">Item Barang / Jasa</h3>
              <ul className="flex flex-col divide-y divide-gray-100 rounded-lg border border-gray-200 dark:divide-gray-800 dark:border-gray-700" aria-label="Item penjualan">
                {sale.items.map((item) => (
                  <li key={item.id} className="flex flex-wrap items-center gap-2 px-3 py-2" data-testid="edit-line">
                    <div className="min-w-0 flex-1">
                      <div className="font-medium">{item.product_name}</div>
                      <div className="text-xs text-gray-500">{`${item.unit_name} · ${formatMoney(item.unit_price)}`}</div>
                    </div>
                    <span className="w-20 text-center">{item.qty}</span>
                    <span className="w-28 text-right">{formatMoney(item.subtotal)}</span>
                  </li>
                ))}
              </ul>
            </section>
          ) : (
            <section className="flex flex-col gap-2">
              <h3 className="font-semibold">Item Barang / Jasa</h3>
              {lines.length ? (
                <ul className="flex flex-col divide-y divide-gray-100 rounded-lg border border-gray-200 dark:divide-gray-800 dark:border-gray-700" aria-label="Item penjualan">
                  {lines.map((l) => {
                    const price = priceLine(l, source);
                    return (
                      <li key={l.key} className="flex flex-wrap items-center gap-2 px-3 py-2" data-testid="edit-line">
                        <div className="min-w-0 flex-1">
                          <div className="font-medium">{l.product_name}</div>
                          <div className="text-xs text-gray-500">
                            {l.unit_name}
                            {price ? ` · ${formatMoney(price.unitPrice)}` : ""}
                          </div>
                        </div>
                        <Button variant="secondary" size="sm" aria-label="Kurangi" disabled={l.qty <= 1} onClick={() => setQty(l.key, l.qty - 1)}>
                          <Minus className="h-3 w-3" />
                        </Button>
                        <div className="w-20">
                          <NumberText min={1} className="text-center" aria-label={`Qty ${l.product_name}`} value={l.qty} read={readQty} onValue={(q) => setQty(l.key, q)} />
                        </div>
                        <Button variant="secondary" size="sm" aria-label="Tambah" onClick={() => setQty(l.key, l.qty + 1)}>
                          <Plus className="h-3 w-3" />
                        </Button>
                        <span className="w-28 text-right">{price ? formatMoney(price.amount) : "-"}</span>
                        <Button variant="ghost" size="sm" aria-label={`Hapus ${l.product_name}`} onClick={() => setLines((ls) => ls.filter((x) => x.key !== l.key))}>
                          <X className="h-4 w-4" />
                        </Button>
                      </li>
                    );
                  })}
                </ul>
              ) : (
                <p className="text-gray-500">Belum ada item</p>
              )}
              <div className="relative">
                <TextInput placeholder="Cari produk untuk ditambah..." aria-label="Tambah produk" value={search} onChange={(e) => setSearch(e.target.value)} />
                {term && found.isSuccess ? <MatchList matches={matches} empty="Produk tidak ditemukan" onChoose={choose} /> : null}
              </div>
            </section>
          )}

          <div className="grid gap-4 sm:grid-cols-2">
            <Field label="Diskon Total">
              {locked ? (
                <TextInput value={formatMoney(totals.discount)} readOnly disabled />
              ) : (
                <TextInput type="number" min={0} value={discountText} onChange={(e) => setDiscountText(e.target.value)} />
              )}
            </Field>
            <dl className="grid grid-cols-2 gap-y-1 self-end">
              <dt>Subtotal</dt>
              <dd className="text-right">{formatMoney(totals.subtotal)}</dd>
              {totals.taxAmount > 0 ? (
                <>
                  <dt>{taxLabel(taxRate)}</dt>
                  <dd className="text-right">{formatMoney(totals.taxAmount)}</dd>
                </>
              ) : null}
              <dt className="font-semibold">{locked ? "Total" : "Total Baru"}</dt>
              <dd className="text-right font-semibold" data-testid="edit-total">
                {formatMoney(totals.total)}
              </dd>
            </dl>
          </div>

          <section className="grid gap-4 sm:grid-cols-2">
            <h3 className="font-semibold sm:col-span-2">Data Pelanggan</h3>
            <Field label="Pelanggan">
              <PartySelect value={customerId} onChange={setCustomerId} empty={credit ? "— Pilih pelanggan —" : "— Tanpa pelanggan —"} parties={customers.data ?? []} />
            </Field>
            {credit ? (
              <Field label="Jatuh Tempo">
                <DateInput value={dueDate} onChange={setDueDate} />
              </Field>
            ) : null}
          </section>

          <DialogFooter error={submit.error} busy={submit.busy} label="Simpan Perubahan" onCancel={onClose} onSave={() => void save(sale)} />
        </div>
      ) : null}
      {picking ? (
        <Dialog open onClose={() => setPicking(null)} title={`Pilih satuan — ${picking.name}`} size="sm">
          <div className="flex flex-col gap-2">
            {pickableUnits(picking).map((u) => (
              <Button key={u.id} variant="secondary" className="justify-between" onClick={() => add(picking, u)}>
                <span>{u.unit_name}</span>
                <span>{formatMoney(linePrice(picking, u, 1).unitPrice)}</span>
              </Button>
            ))}
          </div>
        </Dialog>
      ) : null}
    </Dialog>
  );
}
