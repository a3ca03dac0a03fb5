// Changing a stored purchase: its supplier and its lines, sent together.
import { useMemo, useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { api, markStale, staleStock } from "../../api";
import { Field } from "../../components/ListParts";
import { useSubmit } from "../../components/useSubmit";
import { Button } from "../../components/ui/Button";
import { Dialog } from "../../components/ui/Dialog";
import { TextInput } from "../../components/ui/TextInput";
import { formatDateTime, formatMoney } from "../../lib/format";
import { namedUnits, type Unit } from "../../lib/pricing";
import { fetchComplete } from "../documents/fetchDocument";
import { purchaseStatusLabel } from "../documents/labels";
import { DialogFooter, EditLoadState, Facts, MatchList, newKey, PartySelect, useEditLoad } from "../documents/ui";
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
  const [loadedGoods, setLoadedGoods] = useState<Goods[]>([]);
  const [supplierId, setSupplierId] = useState("");
  const [lines, setLines] = useState<PurchaseLine[]>([]);
  const [search, setSearch] = useState("");
  const [picking, setPicking] = useState<Goods | null>(null);
  const submit = useSubmit();

  const loadError = useEditLoad(
    () => Promise.all([fetchComplete<PurchaseDetail>(api.getPurchase, id), api.getProducts<Goods[]>({ product_type: "barang" })]),
    ([detail, list]) => {
      setPurchase(detail);
      setSupplierId(detail.supplier_id ?? "");
      setLines(linesFromDetail(detail));
      setLoadedGoods(Array.isArray(list) ? list : []);
    },
    onLoading,
  );

  const byId = useMemo(() => new Map([...loadedGoods, ...goods].map((g) => [g.id, g])), [loadedGoods, goods]);
  const matches = editMatches(goods, search);

  function add(product: Goods, unit: Unit | null) {
    const next = addGoods(lines, byId.get(product.id) ?? product, newKey, unit);
    if (!next) {
      submit.setError(invalidUnitText(product));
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

  const save = (bought: PurchaseDetail) =>
    submit.run("Gagal menyimpan perubahan", async () => {
      const refused = checkEdit(bought, supplierId, lines);
      if (refused) return refused;
      await api.updatePurchase(bought.id, editBody(supplierId, lines));
      void markStale([["purchases"], ["payables"]], queryClient);
      void staleStock(queryClient);
      onClose();
      onSaved();
    });

  const credit = purchase?.payment_method === "kredit";
  return (
    <Dialog open onClose={onClose} title={purchase ? `Edit ${purchase.invoice_no}` : "Edit Pembelian"} size="xl">
      <EditLoadState loaded={purchase !== null} error={loadError} />
      {purchase ? (
        <div className="flex flex-col gap-4 text-sm">
          <Facts
            rows={[
              ["Tanggal", formatDateTime(purchase.created_at)],
              ["Pembayaran", `${credit ? "Kredit" : "Tunai"} · ${purchaseStatusLabel(purchase.payment_status)}`],
              ["Uang muka / sudah dibayar", credit && formatMoney(purchase.paid_amount)],
            ]}
          />
          <Field label="Supplier">
            <PartySelect value={supplierId} onChange={setSupplierId} empty="Pilih supplier" parties={suppliers} />
          </Field>
          <div className="relative flex flex-col gap-1">
            <span className="font-medium text-gray-700 dark:text-gray-300">Tambah Produk</span>
            <TextInput placeholder="Cari nama atau SKU..." aria-label="Tambah produk" value={search} onChange={(e) => setSearch(e.target.value)} />
            {search.trim() ? <MatchList className="top-full" matches={matches} empty="Tidak ditemukan" onChoose={choose} /> : null}
          </div>
          <LinesTable lines={lines} goods={byId} onChange={setLines} empty="Belum ada item" />
          <div className="flex items-center justify-between font-semibold">
            <span>Total Baru</span>
            <span data-testid="edit-total">{formatMoney(purchaseTotal(lines))}</span>
          </div>
          <DialogFooter error={submit.error} busy={submit.busy} label="Simpan Perubahan" onCancel={onClose} onSave={() => void save(purchase)} />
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
