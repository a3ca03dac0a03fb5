// The expenses screen: the period's operating expenses with their total, the expense form, the
// expense categories, and the stock usage tab.
import { useState } from "react";
import { keepPreviousData, useQuery } from "@tanstack/react-query";
import { Pencil, Plus, Tags, Trash2 } from "lucide-react";
import { api, markStale, normalizePage, staleStock } from "../../api";
import { HistoryFilterBar, historyParams, useHistoryFilter } from "../../components/HistoryFilterBar";
import { Field, Figure, ListTable, LoadFailure, SELECT_CLASS, Tabs, type ListQuery } from "../../components/ListParts";
import { NumberInput } from "../../components/NumberInput";
import { pageCount, Pager } from "../../components/Pager";
import { StockUsagePanel } from "../../components/stock/StockUsagePanel";
import { Badge } from "../../components/ui/Badge";
import { Button } from "../../components/ui/Button";
import { Card } from "../../components/ui/Card";
import { ConfirmDialog } from "../../components/ui/ConfirmDialog";
import { DateInput } from "../../components/ui/DateInput";
import { Dialog } from "../../components/ui/Dialog";
import { TextInput } from "../../components/ui/TextInput";
import { useDeletion } from "../../components/useDeletion";
import { useSubmit } from "../../components/useSubmit";
import { ErrorLine, errorText, NoticeLine, useNotice, type Notice } from "../../components/useNotice";
import { formatDate, formatMoney, todayText } from "../../lib/format";
import { usePermissions } from "../../lib/usePermissions";
import { expenseNoteText, methodLabel } from "./note";

interface Expense {
  id: string;
  category_id: string;
  category_name: string;
  amount: number;
  expense_date: string;
  payment_method: string;
  note?: string | null;
}

interface ExpensePage {
  items: Expense[];
  total: number;
  summary?: { expense_total: number; expense_count: number };
}

export interface ExpenseCategory {
  id: string;
  name: string;
  is_active?: boolean;
  expense_count?: number;
}

interface ExpenseForm {
  id: string | null;
  category_id: string;
  amount: number;
  expense_date: string;
  payment_method: string;
  note: string;
}

type Tab = "kas" | "pemakaian";

const TABS = [
  ["kas", "Pengeluaran"],
  ["pemakaian", "Pemakaian Barang"],
] as const;

/** After an expense or a category's state changes: the lists, reports and stock that follow it. */
const afterExpenseChange = () => Promise.all([markStale([["expense-categories"]]), staleStock()]);

const isActive = (c: ExpenseCategory) => c.is_active !== false;

export default function ExpenseScreen() {
  const { can } = usePermissions();
  const canWrite = can("expenses.write");
  const [tab, setTab] = useState<Tab>("kas");
  if (!can("expenses.read")) return <div className="p-6 text-gray-600 dark:text-gray-400">Anda tidak memiliki akses ke halaman ini.</div>;

  return (
    <div className="flex flex-col gap-4 p-6">
      <div className="flex flex-wrap items-center gap-3">
        <h1 className="text-2xl font-semibold">Pengeluaran Operasional</h1>
        <Tabs items={TABS} active={tab} onChange={setTab} />
      </div>
      {tab === "kas" ? <ExpenseTab canWrite={canWrite} /> : <StockUsagePanel />}
    </div>
  );
}

function ExpenseTab({ canWrite }: { canWrite: boolean }) {
  const { notice, show } = useNotice(4000);
  const filter = useHistoryFilter();
  const params = historyParams(filter);
  const list = useQuery({
    queryKey: ["expenses", "list", params],
    queryFn: async () => {
      const reply = await api.getExpenses<ExpensePage>(params);
      return { ...normalizePage<Expense>(reply, params.page), summary: reply?.summary };
    },
    // Another period or page keeps the rows and sums shown until its own come.
    placeholderData: keepPreviousData,
  });
  const categories = useQuery({ queryKey: ["expense-categories"], queryFn: () => api.getExpenseCategories<ExpenseCategory[]>() });
  const categoryList = categories.data ?? [];

  const [form, setForm] = useState<ExpenseForm | null>(null);
  const submit = useSubmit();
  const [categoriesOpen, setCategoriesOpen] = useState(false);
  const deletion = useDeletion((e: Expense) => api.deleteExpense(e.id), {
    done() {
      void afterExpenseChange();
      show("Pengeluaran dihapus");
    },
    failed: (text) => show(text, "error"),
  });

  const openNew = () => {
    submit.setError("");
    setForm({
      id: null,
      category_id: categoryList.find(isActive)?.id ?? "",
      amount: 0,
      expense_date: todayText(),
      payment_method: "tunai",
      note: "",
    });
  };
  const openEdit = (e: Expense) => {
    submit.setError("");
    setForm({
      id: e.id,
      category_id: e.category_id,
      amount: e.amount,
      expense_date: e.expense_date.slice(0, 10),
      payment_method: e.payment_method,
      note: e.note ?? "",
    });
  };

  const save = () =>
    submit.run("Gagal menyimpan", async () => {
      if (!form) return;
      if (!form.category_id) return "Pilih kategori";
      if (!(form.amount > 0)) return "Jumlah harus lebih dari 0";
      const note = form.note.trim();
      const body = {
        category_id: form.category_id,
        amount: form.amount,
        expense_date: form.expense_date,
        payment_method: form.payment_method,
        ...(note ? { note } : {}),
      };
      if (form.id) await api.updateExpense(form.id, body);
      else await api.createExpense(body);
      void afterExpenseChange();
      show(form.id ? "Pengeluaran diperbarui" : "Pengeluaran tersimpan");
      setForm(null);
    });

  const data = list.data;
  const rows = data?.items ?? [];
  const formCategories = categoryList.filter((c) => isActive(c) || c.id === form?.category_id);

  return (
    <div className="flex flex-col gap-4">
      {canWrite ? (
        <div className="flex gap-2">
          <Button variant="secondary" onClick={() => setCategoriesOpen(true)}>
            <Tags className="h-4 w-4" />
            Kategori
          </Button>
          <Button onClick={openNew}>
            <Plus className="h-4 w-4" />
            Tambah
          </Button>
        </div>
      ) : null}
      <NoticeLine notice={notice} />
      <Card className="flex flex-col gap-3 p-4">
        <p className="text-sm text-gray-600 dark:text-gray-400">
          Catat biaya operasional seperti gaji, listrik, sewa, dan lainnya. Data ini masuk ke laporan pengeluaran dan perhitungan laba bersih.
        </p>
        <HistoryFilterBar filter={filter} />
        {data?.summary ? (
          <div className="grid grid-cols-2 gap-3 md:max-w-md">
            <Figure label="Total Pengeluaran" value={formatMoney(data.summary.expense_total)} />
            <Figure label="Jumlah Transaksi" value={String(data.summary.expense_count)} />
          </div>
        ) : null}
        <ListTable
          headers={["Tanggal", "Kategori", "Keterangan", "Metode", "Jumlah", ...(canWrite ? ["Aksi"] : [])]}
          query={list}
          empty={rows.length === 0 ? "Belum ada pengeluaran pada periode ini" : null}
        >
          {rows.map((e) => (
            <tr key={e.id} className="border-t border-gray-100 dark:border-gray-800">
              <td className="px-3 py-2 whitespace-nowrap">{formatDate(e.expense_date)}</td>
              <td className="px-3 py-2">{e.category_name}</td>
              <td className="px-3 py-2">{expenseNoteText(e.category_name, e.note)}</td>
              <td className="px-3 py-2">{methodLabel(e.payment_method)}</td>
              <td className="px-3 py-2 text-right">{formatMoney(e.amount)}</td>
              {canWrite ? (
                <td className="px-3 py-2 whitespace-nowrap">
                  {e.payment_method === "internal" ? (
                    <span className="text-xs text-gray-500" title="Hapus dari tab Pemakaian Barang atau Koreksi Stok">
                      Sistem
                    </span>
                  ) : (
                    <>
                      <Button variant="ghost" size="sm" title="Edit" aria-label={`Edit ${e.category_name}`} onClick={() => openEdit(e)}>
                        <Pencil className="h-4 w-4" />
                      </Button>
                      <Button variant="ghost" size="sm" title="Hapus" aria-label={`Hapus ${e.category_name}`} onClick={() => deletion.ask(e)}>
                        <Trash2 className="h-4 w-4" />
                      </Button>
                    </>
                  )}
                </td>
              ) : null}
            </tr>
          ))}
        </ListTable>
        <Pager page={filter.page} pages={pageCount(data?.total ?? 0)} onPage={filter.setPage} />
      </Card>

      <Dialog open={form !== null} onClose={() => setForm(null)} title={form?.id ? "Edit Pengeluaran" : "Tambah Pengeluaran"}>
        {form ? (
          <div className="flex flex-col gap-3">
            <Field label="Kategori">
              <select className={SELECT_CLASS} value={form.category_id} onChange={(e) => setForm({ ...form, category_id: e.target.value })}>
                <option value="">- Pilih -</option>
                {formCategories.map((c) => (
                  <option key={c.id} value={c.id}>
                    {c.name}
                  </option>
                ))}
              </select>
            </Field>
            <Field label="Tanggal">
              <DateInput value={form.expense_date} onChange={(v) => setForm({ ...form, expense_date: v })} />
            </Field>
            <Field label="Jumlah (Rp)">
              <NumberInput min={0} value={form.amount} onChange={(v) => setForm({ ...form, amount: v ?? 0 })} />
            </Field>
            <Field label="Metode Bayar">
              <select className={SELECT_CLASS} value={form.payment_method} onChange={(e) => setForm({ ...form, payment_method: e.target.value })}>
                <option value="tunai">Tunai</option>
                <option value="transfer">Transfer</option>
                <option value="qris">QRIS</option>
              </select>
            </Field>
            <Field label="Keterangan">
              <TextInput placeholder="Mis. Gaji kasir Maret, tagihan PLN" value={form.note} onChange={(e) => setForm({ ...form, note: e.target.value })} />
            </Field>
            <ErrorLine text={submit.error} />
            <div className="flex justify-end">
              <Button onClick={save} disabled={submit.busy}>
                {submit.busy ? "Menyimpan..." : "Simpan"}
              </Button>
            </div>
          </div>
        ) : null}
      </Dialog>

      <ConfirmDialog
        open={deletion.target !== null}
        title="Hapus Pengeluaran"
        message={deletion.target ? `Hapus pengeluaran "${deletion.target.category_name}" sebesar ${formatMoney(deletion.target.amount)}?` : ""}
        loading={deletion.busy}
        onConfirm={deletion.confirm}
        onCancel={deletion.cancel}
      />
      {categoriesOpen ? (
        <CategoryDialog categories={categoryList} load={categories} canWrite={canWrite} notice={notice} onClose={() => setCategoriesOpen(false)} onNotice={show} />
      ) : null}
    </div>
  );
}

function CategoryDialog(props: {
  categories: ExpenseCategory[];
  /** The categories' query: a failed load is said, not shown as no categories. */
  load: ListQuery;
  canWrite: boolean;
  notice: Notice | null;
  onClose: () => void;
  onNotice: (text: string, kind?: "success" | "error") => void;
}) {
  const [name, setName] = useState("");
  const [editingId, setEditingId] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const save = async () => {
    const trimmed = name.trim();
    if (!trimmed) {
      props.onNotice("Nama kategori wajib diisi", "error");
      return;
    }
    setBusy(true);
    try {
      if (editingId) await api.updateExpenseCategory(editingId, { name: trimmed });
      else await api.createExpenseCategory({ name: trimmed });
      void markStale([["expense-categories"]]);
      setName("");
      setEditingId(null);
      props.onNotice("Kategori disimpan");
    } catch (e) {
      props.onNotice(errorText(e, "Gagal menyimpan kategori"), "error");
    } finally {
      setBusy(false);
    }
  };

  // A failed activation or deactivation is shown like a failed deletion.
  const act = async (run: () => Promise<unknown>, fallback: string) => {
    try {
      await run();
      void afterExpenseChange();
    } catch (e) {
      props.onNotice(errorText(e, fallback), "error");
    }
  };

  const remove = (c: ExpenseCategory) => {
    if (!window.confirm(`Hapus kategori "${c.name}"?`)) return;
    void act(() => api.deleteExpenseCategory(c.id), "Gagal menghapus");
  };

  return (
    <Dialog open onClose={props.onClose} title="Kategori Pengeluaran">
      <div className="flex flex-col gap-3">
        <NoticeLine notice={props.notice} />
        {props.canWrite ? (
          <div className="flex gap-2">
            <TextInput placeholder="Nama kategori baru" value={name} onChange={(e) => setName(e.target.value)} />
            <Button onClick={save} disabled={busy}>
              {editingId ? "Update" : "Tambah"}
            </Button>
          </div>
        ) : null}
        <LoadFailure query={props.load} />
        <table className="w-full text-sm">
          <tbody>
            {props.categories.map((c) => {
              const active = isActive(c);
              return (
                <tr key={c.id} className={`border-t border-gray-100 dark:border-gray-800 ${active ? "" : "text-gray-400"}`}>
                  <td className="px-2 py-2">
                    {c.name} {active ? null : <Badge>Nonaktif</Badge>}
                  </td>
                  {props.canWrite ? (
                    <td className="px-2 py-2 text-right whitespace-nowrap">
                      <Button
                        variant="ghost"
                        size="sm"
                        title="Edit"
                        aria-label={`Edit ${c.name}`}
                        onClick={() => {
                          setName(c.name);
                          setEditingId(c.id);
                        }}
                      >
                        <Pencil className="h-4 w-4" />
                      </Button>
                      {active ? (
                        <Button variant="ghost" size="sm" onClick={() => act(() => api.deactivateExpenseCategory(c.id), "Gagal menonaktifkan kategori")}>
                          Off
                        </Button>
                      ) : (
                        <Button variant="ghost" size="sm" onClick={() => act(() => api.activateExpenseCategory(c.id), "Gagal mengaktifkan kategori")}>
                          On
                        </Button>
                      )}
                      <Button
                        variant="ghost"
                        size="sm"
                        title="Hapus"
                        aria-label={`Hapus ${c.name}`}
                        disabled={(c.expense_count ?? 0) > 0}
                        onClick={() => remove(c)}
                      >
                        <Trash2 className="h-4 w-4" />
                      </Button>
                    </td>
                  ) : null}
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
    </Dialog>
  );
}
