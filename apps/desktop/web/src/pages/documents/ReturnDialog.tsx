// The return dialog: pick an invoice (or load the return being changed), enter quantities up to
// what is left, choose the refund of a sale return, save and print the return note.
import { useEffect, useState } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { markStale, staleStock } from "../../api";
import { Field, SELECT_CLASS, ListTable } from "../../components/ListParts";
import { errorText, ErrorLine } from "../../components/useNotice";
import { useSubmit } from "../../components/useSubmit";
import { Button } from "../../components/ui/Button";
import { Dialog } from "../../components/ui/Dialog";
import { TextInput } from "../../components/ui/TextInput";
import { formatMoney, formatQty } from "../../lib/format";
import { refundChoices } from "./labels";
import { ownQuantities, type PickedDoc, type ReturnKind, type ReturnRow } from "./returnKinds";
import {
  bringsAllBack,
  cashRefundOf,
  checkReturn,
  openLines,
  raisedByOwn,
  readReturnQty,
  returnedShare,
  returnItems,
  returnTotal,
  returnValue,
  type Quantities,
  type ReturnableLine,
} from "./returnRules";
import { autoPrint, DialogFooter, receiptOptions, ROW, TD } from "./ui";

export type ReturnDialogMode = { kind: "create" } | { kind: "edit"; row: ReturnRow };

export interface ReturnDialogProps {
  kind: ReturnKind;
  mode: ReturnDialogMode;
  onClose: () => void;
  /** An edit that cannot start closes the dialog with this text for the tab. */
  onEditFailed: (text: string) => void;
}

interface Form {
  doc: PickedDoc;
  /** The lines that can be returned, and every line of the invoice. */
  lines: ReturnableLine[];
  all: ReturnableLine[];
  qty: Quantities;
  /** What the return being changed holds. */
  own: Quantities;
  /** What the invoice's other returns gave back. */
  others: number;
  /** The typed texts, so "1." survives on the way to "1.5". */
  typed: Record<string, string>;
}

export function ReturnDialog({ kind, mode, onClose, onEditFailed }: ReturnDialogProps) {
  const queryClient = useQueryClient();
  const editing = mode.kind === "edit";
  const [search, setSearch] = useState("");
  const [form, setForm] = useState<Form | null>(null);
  const [refund, setRefund] = useState("tunai");
  const [note, setNote] = useState("");
  const [loading, setLoading] = useState(editing);
  const submit = useSubmit();
  const setError = submit.setError;

  const term = search.trim();
  const picks = useQuery({
    queryKey: [...kind.pickKey, term],
    queryFn: () => kind.pick(term),
    enabled: !editing && form === null && !loading && term.length >= 2,
  });

  // A return being changed: its own lines and the invoice, both or nothing.
  useEffect(() => {
    if (mode.kind !== "edit") return;
    let live = true;
    Promise.all([kind.get(mode.row.id), kind.returnable(mode.row.doc_id)])
      .then(([ret, { doc, lines, returnedTotal }]) => {
        if (!live) return;
        const own = ownQuantities(ret);
        const kept = raisedByOwn(lines, own);
        if (!kept.length) {
          onEditFailed("Tidak ada item yang dapat diedit");
          return;
        }
        const qty = Object.fromEntries(kept.map((l) => [l.itemId, own[l.itemId] ?? 0]));
        const typed = Object.fromEntries(kept.map((l) => [l.itemId, String(qty[l.itemId])]));
        setForm({ doc, lines: kept, all: lines, qty, own, others: returnedTotal - ret.total, typed });
        setRefund(ret.refund_method || "tunai");
        setNote(ret.note ?? "");
        setLoading(false);
      })
      .catch((e) => {
        if (live) onEditFailed(errorText(e, "Gagal memuat retur"));
      });
    return () => {
      live = false;
    };
    // Loaded once per opened dialog.
  }, []);

  async function choose(docId: string) {
    setError("");
    setLoading(true);
    try {
      const { doc, lines, returnedTotal } = await kind.returnable(await kind.docIdForPick(docId));
      const kept = openLines(lines);
      if (!kept.length) {
        setError("Semua item pada faktur ini sudah diretur");
      } else {
        setForm({ doc, lines: kept, all: lines, qty: {}, own: {}, others: returnedTotal, typed: {} });
        setRefund(doc.payment_method === "kredit" ? "kredit" : "tunai");
      }
    } catch (e) {
      setError(errorText(e, "Gagal memuat faktur"));
    } finally {
      setLoading(false);
    }
  }

  function setQty(itemId: string, text: string) {
    setForm((f) => f && { ...f, typed: { ...f.typed, [itemId]: text }, qty: { ...f.qty, [itemId]: readReturnQty(text) } });
  }

  // The lines' share of the invoice's subtotals, then what it gives back of what the invoice charged.
  const share = form ? returnTotal(form.lines, form.qty) : 0;
  const total =
    form && share > 0 ? returnValue(form.doc, returnedShare(form.all, form.qty, form.own), form.others, bringsAllBack(form.all, form.qty, form.own)) : 0;
  // Said before saving: what goes back in cash now (of a credit return, the part past what is still owed).
  const cashBack = form && share > 0 ? cashRefundOf(form.doc, form.others, total, kind.hasRefund ? refund : undefined) : 0;

  const save = (f: Form) =>
    submit.run("Gagal menyimpan retur", async () => {
      const refused = checkReturn(f.lines, f.qty);
      if (refused) return refused;
      const trimmed = note.trim();
      const body = {
        items: returnItems(f.lines, f.qty, kind.itemKey),
        ...(kind.hasRefund ? { refund_method: refund } : {}),
        ...(trimmed ? { note: trimmed } : {}),
      };
      const saved = mode.kind === "edit" ? await kind.update(mode.row.id, body) : await kind.create(f.doc.id, body);
      void markStale(kind.staleKeys, queryClient);
      void staleStock(queryClient);
      onClose();
      // The return is stored whatever the printer does.
      if (autoPrint()) kind.print(saved, receiptOptions()).catch(() => undefined);
    });

  const title = `${editing ? "Edit" : "Buat"} Retur ${kind.docWord}`;
  const pickRows = picks.data ?? [];
  return (
    <Dialog open onClose={onClose} title={title} size="lg">
      <div className="flex flex-col gap-4">
        {form === null && !editing && !loading ? (
          <div className="flex flex-col gap-1">
            <Field label={`Cari Invoice ${kind.docWord}`}>
              <TextInput autoFocus placeholder={kind.pickPlaceholder} value={search} onChange={(e) => setSearch(e.target.value)} />
            </Field>
            {term.length >= 2 && picks.isSuccess ? (
              pickRows.length ? (
                <ul className="max-h-64 overflow-auto rounded-lg border border-gray-200 dark:border-gray-700" aria-label="Pilihan faktur">
                  {pickRows.map((p) => (
                    <li key={p.id}>
                      <button type="button" className="w-full px-3 py-2 text-left text-sm hover:bg-gray-100 dark:hover:bg-gray-800" onClick={() => void choose(p.id)}>
                        <span className="font-medium">{p.invoice_no}</span>
                        <span className="ml-2 text-gray-500">
                          {p.party_name || "-"} · {formatMoney(p.total)}
                        </span>
                      </button>
                    </li>
                  ))}
                </ul>
              ) : (
                <p className="text-sm text-gray-500">Tidak ditemukan</p>
              )
            ) : null}
          </div>
        ) : null}
        {loading ? <p className="text-sm text-gray-500">Memuat item...</p> : null}
        {form ? (
          <>
            <div className="flex items-center justify-between gap-2">
              <p className="font-medium">
                Faktur: {form.doc.invoice_no}
                {kind.partyInHeader && form.doc.party_name ? ` · ${form.doc.party_name}` : ""}
              </p>
              {!editing ? (
                <Button variant="secondary" size="sm" onClick={() => setForm(null)}>
                  Ganti
                </Button>
              ) : null}
            </div>
            <ListTable headers={["Produk", kind.doneLabel, "Sudah Retur", "Sisa", "Qty Retur"]} loading={false} empty={null}>
              {form.lines.map((l) => (
                <tr key={l.itemId} className={ROW}>
                  <td className={TD}>
                    {l.product_name} ({l.unit_name})
                  </td>
                  <td className={TD}>{formatQty(l.qty_done)}</td>
                  <td className={TD}>{formatQty(l.qty_returned)}</td>
                  <td className={TD}>{formatQty(l.qty_returnable)}</td>
                  <td className={`${TD} w-32`}>
                    <TextInput
                      type="number"
                      min={0}
                      max={l.qty_returnable}
                      step="any"
                      aria-label={`Qty retur ${l.product_name}`}
                      value={form.typed[l.itemId] ?? "0"}
                      onChange={(e) => setQty(l.itemId, e.target.value)}
                    />
                  </td>
                </tr>
              ))}
            </ListTable>
            <div className="grid gap-3 sm:grid-cols-2">
              {kind.hasRefund ? (
                <Field label="Metode Refund">
                  <select className={SELECT_CLASS} value={refund} onChange={(e) => setRefund(e.target.value)}>
                    {refundChoices(form.doc.payment_method).map((c) => (
                      <option key={c.id} value={c.id}>
                        {c.label}
                      </option>
                    ))}
                  </select>
                </Field>
              ) : null}
              <Field label="Catatan">
                <TextInput placeholder="Opsional" value={note} onChange={(e) => setNote(e.target.value)} />
              </Field>
            </div>
            <div className="flex items-center justify-between">
              <span className="text-sm text-gray-600 dark:text-gray-400">Total Retur</span>
              <span className="text-lg font-semibold" data-testid="return-total">
                {formatMoney(total)}
              </span>
            </div>
            {cashBack > 0 ? (
              <p className="text-right text-sm font-semibold text-amber-700 dark:text-amber-400" data-testid="return-cash-refund">
                Kembalikan tunai {formatMoney(cashBack)}
              </p>
            ) : null}
          </>
        ) : null}
        {form ? (
          <DialogFooter
            error={submit.error}
            busy={submit.busy}
            label={editing ? "Simpan Perubahan" : "Simpan Retur"}
            onCancel={onClose}
            onSave={() => void save(form)}
            disabled={share <= 0}
          />
        ) : (
          <ErrorLine text={submit.error} />
        )}
      </div>
    </Dialog>
  );
}
