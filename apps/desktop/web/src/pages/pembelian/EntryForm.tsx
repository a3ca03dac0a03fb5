// The purchase entry form, built for a barcode scanner: supplier, scan field with suggestions,
// lines, cash or credit, then save and print the note from what was entered.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { api, markStale, staleStock } from "../../api";
import { Field } from "../../components/ListParts";
import { NumberInput } from "../../components/NumberInput";
import { errorText, type NoticeKind } from "../../components/useNotice";
import { Button } from "../../components/ui/Button";
import { Card } from "../../components/ui/Card";
import { TextInput } from "../../components/ui/TextInput";
import { formatMoney } from "../../lib/format";
import { printPurchaseNote } from "../../lib/receipt";
import { autoPrint, newKey, PartySelect, receiptOptions } from "../documents/ui";
import { addGoods, checkEntry, cleanScan, defaultPurchaseUnit, entryBody, invalidUnitText, namingUnit, purchaseTotal, scanSuggestions, stockText, type PayMethod, type PurchaseLine } from "./lines";
import { LinesTable } from "./LinesTable";
import type { Goods, Supplier } from "./types";

export interface EntryFormProps {
  suppliers: Supplier[];
  goods: Goods[];
  goodsById: ReadonlyMap<string, Goods>;
  notify: (text: string, kind?: NoticeKind) => void;
  /** After a save: the history shows its first page again. */
  onSaved: () => void;
}


export function EntryForm({ suppliers, goods, goodsById, notify, onSaved }: EntryFormProps) {
  const queryClient = useQueryClient();
  const [supplierId, setSupplierId] = useState("");
  const [supplierMissing, setSupplierMissing] = useState(false);
  const [lines, setLines] = useState<PurchaseLine[]>([]);
  const [method, setMethod] = useState<PayMethod>("tunai");
  const [downPayment, setDownPayment] = useState(0);
  const [banner, setBanner] = useState<{ text: string; kind: NoticeKind } | null>(null);
  const [saving, setSaving] = useState(false);
  const [scan, setScan] = useState("");
  const [active, setActive] = useState(false);
  const [highlight, setHighlight] = useState(-1);
  const scanRef = useRef<HTMLInputElement>(null);
  const boxRef = useRef<HTMLDivElement>(null);
  const looking = useRef(false);

  const focusScan = () => scanRef.current?.focus();
  useEffect(focusScan, []);

  // The list stays open from the field's focus until a press outside the field and the list.
  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      if (!boxRef.current?.contains(e.target as Node)) setActive(false);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, []);

  const suggestions = scanSuggestions(goods, scan);
  const shown = active && scan !== "" && suggestions.length > 0;

  useEffect(() => {
    if (highlight >= 0) boxRef.current?.querySelector(`[data-index="${highlight}"]`)?.scrollIntoView({ block: "nearest" });
  }, [highlight]);

  /**
   * Adds the product in its purchase unit, unless it has no usable one. A server lookup's answer
   * joins the lines as they are when it lands, and clears the field only if it still holds the
   * text looked up: a scan made meanwhile is neither dropped nor wiped.
   */
  function add(found: Goods, notice: string | null, looked?: string) {
    const product = goodsById.get(found.id) ?? found;
    if (!defaultPurchaseUnit(product)) {
      notify(invalidUnitText(product), "error");
      return;
    }
    setLines((current) => addGoods(current, product, newKey) ?? current);
    if (notice !== null) notify(notice);
    setScan((text) => (looked === undefined || text === looked ? "" : text));
    setHighlight(-1);
    focusScan();
  }

  const addedText = (p: Goods) => `${p.name} ditambahkan (${namingUnit(goodsById.get(p.id) ?? p).unit_name})`;

  async function lookup(raw: string) {
    if (looking.current) return;
    looking.current = true;
    const text = cleanScan(raw);
    try {
      const byCode = await api.getProducts<Goods[]>({ barcode: text });
      const hit = (Array.isArray(byCode) ? byCode : []).find((p) => p.product_type === "barang");
      if (hit) {
        add(hit, addedText(hit), raw);
        return;
      }
      const byName = await api.getProducts<Goods[]>({ search: text, product_type: "barang" });
      if (Array.isArray(byName) && byName.length === 1) add(byName[0], `${byName[0].name} ditambahkan`, raw);
      else notify(`Barcode tidak ditemukan: ${text}`, "error");
    } catch (e) {
      notify(errorText(e, "Gagal mencari barcode"), "error");
    } finally {
      looking.current = false;
    }
  }

  function onKey(e: KeyboardEvent<HTMLInputElement>) {
    if (shown && e.key === "ArrowDown") {
      e.preventDefault();
      setHighlight((h) => (h < 0 || h >= suggestions.length - 1 ? 0 : h + 1));
    } else if (shown && e.key === "ArrowUp") {
      e.preventDefault();
      setHighlight((h) => (h <= 0 ? suggestions.length - 1 : h - 1));
    } else if (shown && e.key === "Escape") {
      setHighlight(-1);
    } else if (e.key === "Enter") {
      e.preventDefault();
      if (scan.trim() === "") return;
      if (shown && highlight >= 0 && suggestions[highlight]) add(suggestions[highlight], addedText(suggestions[highlight]));
      else if (suggestions.length === 1) add(suggestions[0], addedText(suggestions[0]));
      else void lookup(scan);
    }
  }

  const total = purchaseTotal(lines);

  async function save() {
    setBanner(null);
    const form = { supplierId, lines, method, downPayment };
    const refused = checkEntry(form);
    if (refused) {
      if (!supplierId) setSupplierMissing(true);
      setBanner({ text: refused, kind: "error" });
      notify(refused, "error");
      return;
    }
    const body = entryBody(form);
    setSaving(true);
    let reply: { invoice_no: string };
    try {
      reply = await api.createPurchase<{ invoice_no: string }>(body);
    } catch (e) {
      const text = errorText(e, "Gagal menyimpan pembelian");
      setBanner({ text, kind: "error" });
      notify(text, "error");
      setSaving(false);
      return;
    }
    const saved = lines;
    const supplierName = suppliers.find((s) => s.id === supplierId)?.name ?? "";
    setLines([]);
    setSupplierId("");
    setDownPayment(0);
    setSaving(false);
    onSaved();
    await markStale([["purchases"]], queryClient);
    void staleStock(queryClient);
    void markStale([["payables"]], queryClient);
    setBanner({ text: "Pembelian berhasil disimpan", kind: "success" });
    notify("Pembelian berhasil disimpan");
    focusScan();
    if (!autoPrint()) return;
    const note = {
      invoice_no: reply.invoice_no,
      created_at: new Date().toISOString(),
      supplier_name: supplierName,
      payment_method: body.payment_method,
      paid_amount: body.paid_amount,
      total: purchaseTotal(saved),
      items: saved.map((l) => ({ product_name: l.product_name, unit_name: l.unit_name, qty: l.qty, unit_cost: l.unit_cost, subtotal: l.qty * l.unit_cost })),
    };
    try {
      await printPurchaseNote(note, receiptOptions());
    } catch {
      notify("Struk tidak dapat dicetak", "error");
    }
  }

  return (
    <Card className="flex flex-col gap-4 p-4">
      <div className="grid gap-4 md:grid-cols-2">
        <Field label="Supplier *">
          <PartySelect
            value={supplierId}
            onChange={(id) => {
              setSupplierId(id);
              if (id) setSupplierMissing(false);
            }}
            empty="Pilih supplier"
            parties={suppliers}
            invalid={supplierMissing}
          />
        </Field>
        <div className="relative flex flex-col gap-1" ref={boxRef}>
          <label htmlFor="scan-field" className="text-sm font-medium text-gray-700 dark:text-gray-300">
            Scan / Cari Barcode
          </label>
          <TextInput
            id="scan-field"
            ref={scanRef}
            autoComplete="off"
            placeholder="Scan barcode atau ketik nama barang"
            value={scan}
            onFocus={() => setActive(true)}
            onChange={(e) => {
              setScan(e.target.value);
              setHighlight(-1);
              setActive(true);
            }}
            onKeyDown={onKey}
          />
          {shown ? (
            <ul role="listbox" aria-label="Saran barang" className="absolute top-full z-20 mt-1 max-h-72 w-full overflow-auto rounded-lg border border-gray-200 bg-white shadow-lg dark:border-gray-700 dark:bg-gray-900">
              {suggestions.map((p, i) => (
                <li
                  key={p.id}
                  role="option"
                  aria-selected={i === highlight}
                  data-index={i}
                  onMouseEnter={() => setHighlight(i)}
                  onClick={() => add(p, addedText(p))}
                  className={`flex cursor-pointer justify-between gap-3 px-3 py-2 text-sm ${i === highlight ? "bg-teal-50 dark:bg-teal-950" : ""}`}
                >
                  <span className="truncate">{p.name}</span>
                  <span className="shrink-0 text-gray-500">Stok: {stockText(p)}</span>
                </li>
              ))}
            </ul>
          ) : null}
        </div>
      </div>

      <LinesTable lines={lines} goods={goodsById} onChange={setLines} empty="Belum ada item — scan barcode atau ketik nama barang" />

      {banner ? (
        <div
          role={banner.kind === "error" ? "alert" : "status"}
          data-kind={banner.kind}
          className={`rounded-lg px-3 py-2 text-sm ${banner.kind === "error" ? "bg-red-50 text-red-700 dark:bg-red-950 dark:text-red-200" : "bg-teal-50 text-teal-800 dark:bg-teal-950 dark:text-teal-200"}`}
        >
          {banner.text}
        </div>
      ) : null}

      <div className="flex flex-wrap items-end justify-between gap-4">
        <div className="flex flex-wrap items-end gap-3">
          <div className="flex gap-1" role="group" aria-label="Metode bayar">
            {(["tunai", "kredit"] as const).map((m) => (
              <Button key={m} variant={method === m ? "primary" : "secondary"} aria-pressed={method === m} onClick={() => setMethod(m)}>
                {m === "tunai" ? "Tunai" : "Kredit"}
              </Button>
            ))}
          </div>
          {method === "kredit" ? (
            <Field label="Uang muka" className="w-44">
              <NumberInput min={0} value={downPayment} onChange={(v) => setDownPayment(v ?? 0)} />
            </Field>
          ) : null}
          {method === "kredit" && downPayment > 0 ? (
            <div className="text-sm">
              Sisa hutang <span className="font-semibold">{formatMoney(Math.max(0, total - downPayment))}</span>
            </div>
          ) : null}
        </div>
        <div className="flex items-center gap-4">
          <div className="text-right">
            <div className="text-xs text-gray-500">Total</div>
            <div className="text-xl font-semibold" data-testid="purchase-total">
              {formatMoney(total)}
            </div>
          </div>
          <Button size="lg" onClick={() => void save()} disabled={saving}>
            {saving ? "Menyimpan..." : "Simpan"}
          </Button>
        </div>
      </div>
    </Card>
  );
}
