// Changing a stored purchase: its supplier and its lines, sent together.
import { Field, SELECT_CLASS } from "../../components/ListParts";
import { useEffect, useMemo, useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { api, markStale, staleStock } from "../../api";
import { errorText, ErrorLine } from "../../components/useNotice";
import { Button } from "../../components/ui/Button";
import { Dialog } from "../../components/ui/Dialog";
import { TextInput } from "../../components/ui/TextInput";
import { formatDateTime, formatMoney } from "../../lib/format";
import { namedUnits, type Unit } from "../../lib/pricing";
import { fetchComplete } from "../documents/fetchDocument";
import { purchaseStatusLabel } from "../documents/labels";
import { newKey } from "../documents/ui";
import { addGoods, checkEdit, editBody, editMatches, invalidUnitText, linesFromDetail, purchaseTotal, type PurchaseLine } from "./lines";
import { LinesTable } from "./LinesTable";
import type { Goods, PurchaseDetail, Supplier } from "./types";

export interface PurchaseEditDialogProps {
  id: string;
  suppliers: Supplier[];
  /** The screen's goods list, which wins over the one loaded here. */
  goods: Goods[];
  onLoading: (loading: boolean) => void;
  onClose: () => void;
  onSaved: () => void;
}

export function PurchaseEditDialog({ id, suppliers, goods, onLoading, onClose, onSaved }: PurchaseEditDialogProps) {
  const queryClient = useQueryClient();
  const [purchase, setPurchase] = useState<PurchaseDetail | null>(null);
  const [loadError, setLoadError] = useState("");
  const [loadedGoods, setLoadedGoods] = useState<Goods[]>([]);
  const [supplierId, setSupplierId] = useState("");
  const [lines, setLines] = useState<PurchaseLine[]>([]);
  const [search, setSearch] = useState("");
  const [picking, setPicking] = useState<Goods | null>(null);
  const [error, setError] = useState("");
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    let live = true;
    onLoading(true);
    Promise.all([fetchComplete<PurchaseDetail>(api.getPurchase, id), api.getProducts<Goods[]>({ product_type: "barang" })])
      .then(([detail, list]) => {
        if (!live) return;
        setPurchase(detail);
        setSupplierId(detail.supplier_id ?? "");
        setLines(linesFromDetail(detail));
        setLoadedGoods(Array.isArray(list) ? list : []);
      })
      .catch((e) => live && setLoadError(errorText(e, "Gagal memuat faktur")))
      .finally(() => live && onLoading(false));
    return () => {
      live = false;
      onLoading(false);
    };
  }, [id]);

  const byId = useMemo(() => new Map([...loadedGoods, ...goods].map((g) => [g.id, g])), [loadedGoods, goods]);
  const matches = editMatches(goods, search);

  function add(product: Goods, unit: Unit | null) {
    const next = addGoods(lines, byId.get(product.id) ?? product, newKey, unit);
    if (!next) {
      setError(invalidUnitText(product));
      return;
    }
    setLines(next);
    setSearch("");
    setPicking(null);
  }

  function choose(product: Goods) {
    if (namedUnits(product).length > 1) setPicking(product);
    else add(product, null);
  }

  async function save() {
    if (!purchase) return;
    const refused = checkEdit(purchase, supplierId, lines);
    if (refused) {
      setError(refused);
      return;
    }
    setError("");
    setSaving(true);
    try {
      await api.updatePurchase(purchase.id, editBody(supplierId, lines));
      void markStale([["purchases"], ["payables"]], queryClient);
      void staleStock(queryClient);
      onClose();
      onSaved();
    } catch (e) {
      setError(errorText(e, "Gagal menyimpan perubahan"));
      setSaving(false);
    }
  }

  const credit = purchase?.payment_method === "kredit";
  return (
    <Dialog open onClose={onClose} title={purchase ? `Edit ${purchase.invoice_no}` : "Edit Pembelian"} size="xl">
      {!purchase && !loadError ? <p className="text-sm text-gray-500">Memuat rincian faktur...</p> : null}
      <ErrorLine text={loadError} />
      {purchase ? (
        <div className="flex flex-col gap-4 text-sm">
          <dl className="grid grid-cols-[auto_1fr] gap-x-4 gap-y-1">
            <dt className="text-gray-500">Tanggal</dt>
            <dd>{formatDateTime(purchase.created_at)}</dd>
            <dt className="text-gray-500">Pembayaran</dt>
            <dd>
              {credit ? "Kredit" : "Tunai"} · {purchaseStatusLabel(purchase.payment_status)}
            </dd>
            {credit ? (
              <>
                <dt className="text-gray-500">Uang muka / sudah dibayar</dt>
                <dd>{formatMoney(purchase.paid_amount)}</dd>
              </>
            ) : null}
          </dl>
          <Field label="Supplier">
            <select className={SELECT_CLASS} value={supplierId} onChange={(e) => setSupplierId(e.target.value)}>
              <option value="">Pilih supplier</option>
              {suppliers.map((s) => (
                <option key={s.id} value={s.id}>
                  {s.name}
                </option>
              ))}
            </select>
          </Field>
          <div className="relative flex flex-col gap-1">
            <span className="font-medium text-gray-700 dark:text-gray-300">Tambah Produk</span>
            <TextInput placeholder="Cari nama atau SKU..." aria-label="Tambah produk" value={search} onChange={(e) => setSearch(e.target.value)} />
            {search.trim() ? (
              <ul className="absolute top-full z-20 mt-1 max-h-64 w-full overflow-auto rounded-lg border border-gray-200 bg-white shadow-lg dark:border-gray-700 dark:bg-gray-900">
                {matches.length ? (
                  matches.map((p) => (
                    <li key={p.id}>
                      <button type="button" className="w-full px-3 py-2 text-left hover:bg-gray-100 dark:hover:bg-gray-800" onClick={() => choose(p)}>
                        {p.name}
                      </button>
                    </li>
                  ))
                ) : (
                  <li className="px-3 py-2 text-gray-500">Tidak ditemukan</li>
                )}
              </ul>
            ) : null}
          </div>
          <LinesTable lines={lines} goods={byId} onChange={setLines} empty="Belum ada item" />
          <div className="flex items-center justify-between font-semibold">
            <span>Total Baru</span>
            <span data-testid="edit-total">{formatMoney(purchaseTotal(lines))}</span>
          </div>
          <ErrorLine text={error} />
          <div className="flex justify-end gap-2">
            <Button variant="secondary" onClick={onClose}>
              Batal
            </Button>
            <Button onClick={() => void save()} disabled={saving}>
              {saving ? "Menyimpan..." : "Simpan Perubahan"}
            </Button>
          </div>
        </div>
      ) : null}
      {picking ? (
        <Dialog open onClose={() => setPicking(null)} title="Pilih Satuan" size="sm">
          <p className="mb-3 font-medium">{picking.name}</p>
          <div className="flex flex-col gap-2">
            {namedUnits(picking).map((u) => (
              <Button key={u.id || u.unit_name} variant="secondary" onClick={() => add(picking, u)}>
                {u.unit_name}
              </Button>
            ))}
          </div>
        </Dialog>
      ) : null}
    </Dialog>
  );
}
