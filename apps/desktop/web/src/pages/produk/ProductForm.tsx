// The product dialog: fields, units, tiers, picture and the save, over the form reducer.
import { useReducer, useRef, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { ImageOff, Trash2 } from "lucide-react";
import { api, markStale, productImageUrl, staleStock } from "../../api";
import { Field, SELECT_CLASS } from "../../components/ListParts";
import { NumberInput } from "../../components/NumberInput";
import { Button } from "../../components/ui/Button";
import { Dialog } from "../../components/ui/Dialog";
import { TextInput } from "../../components/ui/TextInput";
import { ErrorLine, errorText } from "../../components/useNotice";
import { formatQty } from "../../lib/format";
import { belowCostText } from "../../lib/pricing";
import { usePermissions } from "../../lib/usePermissions";
import {
  belowCostWarnings,
  deriveBasePrices,
  deriveNote,
  formProblem,
  formReducer,
  newPresetNames,
  productBody,
  profitText,
  profitTone,
  type FormAction,
  type NumberField,
  type ProductFormValues,
  type UnitFormRow,
} from "./form";
import { categoryChoices, categoryLabel } from "./list";
import type { Category, ProductRecord, ProductType, UnitPreset } from "./types";

const PRESETS_LIST = "kv-unit-presets";

function UnitNameField(props: { value: string; onChange: (v: string) => void; label: string }) {
  return (
    <TextInput
      list={PRESETS_LIST}
      placeholder="Ketik atau pilih satuan"
      aria-label={props.label}
      value={props.value}
      onChange={(e) => props.onChange(e.target.value)}
    />
  );
}

interface Picture {
  dataUrl: string | null;
  chosen: boolean;
  remove: boolean;
}

const NO_PICTURE: Picture = { dataUrl: null, chosen: false, remove: false };

export interface ProductFormProps {
  /** The values the form opens with. */
  initial: ProductFormValues;
  /** The product being edited; null for a new one. */
  productId: string | null;
  hasImage: boolean;
  skuLocked: boolean;
  categories: Category[];
  pictureVersion: number;
  onClose: () => void;
  onSaved: () => void;
  onNotice: (text: string, kind?: "success" | "error") => void;
  /** Closes the form and shows the stock correction tab. */
  onOpenCorrections: () => void;
}

export function ProductForm(props: ProductFormProps) {
  const { can } = usePermissions();
  const [values, dispatch] = useReducer(formReducer, props.initial);
  // Once POST /products has answered, the form edits that product: a second "Simpan" after a
  // failed picture step updates it rather than creating it again.
  const [productId, setProductId] = useState(props.productId);
  const [picture, setPicture] = useState<Picture>(NO_PICTURE);
  const [formError, setFormError] = useState("");
  const [unitError, setUnitError] = useState("");
  const [saving, setSaving] = useState(false);
  const [deletingUnit, setDeletingUnit] = useState<number | null>(null);
  const [categoryOpen, setCategoryOpen] = useState(false);
  const [categoryName, setCategoryName] = useState("");
  const [categoryBusy, setCategoryBusy] = useState(false);
  const fileRef = useRef<HTMLInputElement>(null);

  const presets = useQuery({ queryKey: ["unit-presets"], queryFn: () => api.getUnitPresets<UnitPreset[]>() });
  const goods = values.product_type === "barang";
  const editing = productId !== null;
  const setNumber = (field: NumberField) => (v: number | undefined) => dispatch({ type: "number", field, value: v ?? 0 });

  const fail = (text: string) => {
    setFormError(text);
    props.onNotice(text, "error");
  };

  const save = async () => {
    if (saving) return;
    setFormError("");
    const problem = formProblem(values);
    if (problem) {
      fail(problem);
      return;
    }
    setSaving(true);
    let stored = false;
    try {
      const names = newPresetNames(
        values,
        (presets.data ?? []).map((p) => p.name),
      );
      if (names.length) {
        await Promise.allSettled(names.map((name) => api.createUnitPreset({ name })));
        await markStale([["unit-presets"]]);
      }
      if (goods) {
        const warnings = belowCostWarnings(values, productId);
        if (warnings.length && !window.confirm(belowCostText(warnings))) return;
      }
      const body = productBody(values, productId !== null);
      let id = productId;
      if (id !== null) await api.updateProduct(id, body);
      else {
        const created = await api.createProduct<{ id: string; sku?: string | null }>(body);
        id = created.id;
        setProductId(id);
        // The server may have assigned another code than the one previewed.
        if (created.sku) dispatch({ type: "text", field: "sku", value: created.sku });
      }
      stored = true;
      if (picture.remove && productId !== null) await api.deleteProductImage(id);
      else if (picture.chosen && picture.dataUrl) await api.uploadProductImage(id, picture.dataUrl);
      setFormError("");
      void staleStock();
      props.onSaved();
    } catch (e) {
      // A failed picture step leaves the product stored: the lists show it.
      if (stored) void staleStock();
      fail(errorText(e, "Gagal menyimpan produk"));
    } finally {
      setSaving(false);
    }
  };

  const deleteUnit = async (index: number) => {
    setUnitError("");
    const row = values.units[index];
    const name = row.unit_name.trim() || "satuan ini";
    if (!window.confirm(`Hapus satuan "${name}"? Tindakan ini tidak dapat dibatalkan.`)) return;
    if (row.id === undefined || productId === null) {
      dispatch({ type: "removeUnit", index });
      return;
    }
    setDeletingUnit(index);
    try {
      await api.deleteProductUnit(productId, row.id);
      void markStale([["products"]]);
      const all = await api.getProducts<ProductRecord[]>();
      const stored = (Array.isArray(all) ? all : []).find((p) => p.id === productId);
      dispatch({ type: "unitDeleted", id: row.id, server: stored ? (stored.units ?? []) : null });
    } catch (e) {
      setUnitError(errorText(e, "Gagal menghapus satuan"));
    } finally {
      setDeletingUnit(null);
    }
  };

  const derive = () => {
    setUnitError("");
    const next = deriveBasePrices(values);
    if (!next) props.onNotice("Isi harga beli pada satuan dengan konversi lebih besar terlebih dahulu.", "error");
    else dispatch({ type: "derived", values: next });
  };

  const addCategory = async () => {
    const name = categoryName.trim();
    if (!name || categoryBusy) return;
    setCategoryBusy(true);
    try {
      const created = await api.createCategory<{ id: string }>({ name, for_type: values.product_type });
      await markStale([["categories"]]);
      dispatch({ type: "text", field: "category_id", value: created.id });
      setCategoryName("");
      setCategoryOpen(false);
      props.onNotice("Kategori ditambahkan");
    } catch (e) {
      props.onNotice(errorText(e, "Gagal menambah kategori"), "error");
    } finally {
      setCategoryBusy(false);
    }
  };

  const choosePicture = (file: File | undefined) => {
    if (!file || !file.type.startsWith("image/")) return;
    const reader = new FileReader();
    reader.onload = () => setPicture({ dataUrl: String(reader.result), chosen: true, remove: false });
    reader.readAsDataURL(file);
  };

  const storedPicture = props.productId !== null && props.hasImage && !picture.remove;
  const preview = picture.dataUrl ?? (storedPicture ? productImageUrl(props.productId!, props.pictureVersion) : null);
  const choices = categoryChoices(props.categories, values.product_type, values.category_id);

  return (
    <Dialog open onClose={props.onClose} title={editing ? "Edit Produk" : "Tambah Produk"} size="xl">
      <datalist id={PRESETS_LIST}>
        {(presets.data ?? []).map((p) => (
          <option key={p.id} value={p.name} />
        ))}
      </datalist>
      <div className="flex flex-col gap-4">
        <div className="grid gap-3 md:grid-cols-2">
          <Field label="SKU">
            <TextInput
              value={values.sku}
              readOnly={props.skuLocked && !editing}
              placeholder={props.skuLocked && !editing ? "BRG-00001" : "Opsional"}
              onChange={(e) => dispatch({ type: "text", field: "sku", value: e.target.value })}
            />
          </Field>
          <Field label="Nama">
            <TextInput value={values.name} onChange={(e) => dispatch({ type: "text", field: "name", value: e.target.value })} />
          </Field>
          <Field label="Tipe">
            <select
              className={SELECT_CLASS}
              value={values.product_type}
              onChange={(e) => dispatch({ type: "productType", value: e.target.value as ProductType, categories: props.categories })}
            >
              <option value="barang">Barang</option>
              <option value="jasa">Jasa</option>
            </select>
          </Field>
          <div className="flex flex-col gap-1">
            <Field label="Kategori">
              <select
                className={SELECT_CLASS}
                value={values.category_id}
                onChange={(e) => dispatch({ type: "text", field: "category_id", value: e.target.value })}
              >
                <option value="">— Pilih —</option>
                {choices.map((c) => (
                  <option key={c.id} value={c.id}>
                    {categoryLabel(c)}
                  </option>
                ))}
              </select>
            </Field>
            {can("categories.write") && !categoryOpen ? (
              <Button variant="ghost" size="sm" className="self-start" onClick={() => setCategoryOpen(true)}>
                + Baru
              </Button>
            ) : null}
            {categoryOpen ? (
              <div className="flex gap-2">
                <TextInput placeholder="Nama kategori baru" value={categoryName} onChange={(e) => setCategoryName(e.target.value)} />
                <Button size="sm" onClick={addCategory} disabled={categoryName.trim() === "" || categoryBusy}>
                  Simpan
                </Button>
                <Button
                  size="sm"
                  variant="secondary"
                  onClick={() => {
                    setCategoryOpen(false);
                    setCategoryName("");
                  }}
                >
                  Batal
                </Button>
              </div>
            ) : null}
          </div>
        </div>

        {goods ? (
          <div className="grid gap-3 md:grid-cols-3">
            <Field label="Satuan Dasar">
              <UnitNameField label="Satuan Dasar" value={values.base_unit_name} onChange={(name) => dispatch({ type: "baseUnit", name })} />
            </Field>
            <Field label="Harga Beli Dasar" hint="Fallback pembelian satuan dasar">
              <NumberInput min={0} value={values.price_buy_base} onChange={setNumber("price_buy_base")} />
            </Field>
            <Field label="Harga Jual Dasar" hint="Fallback jual satuan dasar jika harga per satuan kosong">
              <NumberInput min={0} value={values.price_sell} onChange={setNumber("price_sell")} />
            </Field>
            <Field label="% Profit" hint="(Jual − Beli) ÷ Beli × 100">
              <TextInput readOnly value={profitText(values.price_buy_base, values.price_sell)} />
            </Field>
            {editing ? (
              <Field
                label="Stok"
                hint={
                  <>
                    Stok diubah lewat tab Koreksi Stok.{" "}
                    <button type="button" className="text-teal-700 underline dark:text-teal-400" onClick={props.onOpenCorrections}>
                      Buka Koreksi Stok
                    </button>
                  </>
                }
              >
                <TextInput readOnly value={formatQty(values.stock_base)} />
              </Field>
            ) : (
              <Field label="Stok Awal">
                <NumberInput min={0} value={values.stock_base} onChange={setNumber("stock_base")} />
              </Field>
            )}
            <Field label="Min Stok">
              <NumberInput min={0} value={values.min_stock_base} onChange={setNumber("min_stock_base")} />
            </Field>
          </div>
        ) : (
          <div className="grid gap-3 md:grid-cols-2">
            <Field label="Satuan">
              <UnitNameField label="Satuan" value={values.base_unit_name} onChange={(name) => dispatch({ type: "baseUnit", name })} />
            </Field>
            <Field label="Harga Jual">
              <NumberInput min={0} value={values.price_sell} onChange={setNumber("price_sell")} />
            </Field>
          </div>
        )}

        {goods ? (
          <UnitEditor
            values={values}
            dispatch={dispatch}
            deleting={deletingUnit}
            error={unitError}
            onDelete={deleteUnit}
            onDerive={derive}
          />
        ) : null}
        {goods ? <TierEditor values={values} dispatch={dispatch} /> : null}

        <div className="flex items-center gap-3">
          <div className="flex h-20 w-28 items-center justify-center overflow-hidden rounded-lg border border-gray-200 bg-gray-50 dark:border-gray-700 dark:bg-gray-800">
            <PictureImage src={preview} alt="Pratinjau gambar" />
          </div>
          <div className="flex flex-col gap-2">
            <span className="text-sm font-medium">Gambar Produk</span>
            <div className="flex gap-2">
              <Button size="sm" variant="secondary" onClick={() => fileRef.current?.click()}>
                Pilih
              </Button>
              {picture.chosen || storedPicture ? (
                <Button size="sm" variant="secondary" onClick={() => setPicture({ dataUrl: null, chosen: false, remove: true })}>
                  Hapus
                </Button>
              ) : null}
            </div>
            <input
              ref={fileRef}
              type="file"
              accept="image/*"
              className="hidden"
              data-testid="picture-file"
              onChange={(e) => {
                choosePicture(e.target.files?.[0]);
                e.target.value = "";
              }}
            />
          </div>
        </div>

        <ErrorLine text={formError} />
        <div className="flex justify-end gap-2">
          <Button variant="secondary" onClick={props.onClose}>
            Batal
          </Button>
          <Button onClick={save} disabled={saving}>
            {saving ? "Menyimpan..." : "Simpan"}
          </Button>
        </div>
      </div>
    </Dialog>
  );
}

/** A picture, or the placeholder when there is none or it fails to load. */
export function PictureImage({ src, alt, lazy = false }: { src: string | null; alt: string; lazy?: boolean }) {
  const [failed, setFailed] = useState<string | null>(null);
  if (!src || failed === src) return <ImageOff className="h-6 w-6 text-gray-400" aria-label="Tanpa gambar" />;
  return <img src={src} alt={alt} loading={lazy ? "lazy" : undefined} className="h-full w-full object-cover" onError={() => setFailed(src)} />;
}

type Dispatch = (a: FormAction) => void;

function UnitEditor(props: {
  values: ProductFormValues;
  dispatch: Dispatch;
  deleting: number | null;
  error: string;
  onDelete: (index: number) => void;
  onDerive: () => void;
}) {
  const { values, dispatch } = props;
  const single = values.units.length <= 1;
  const tone = (buy: number, sell: number) => {
    const t = profitTone(buy, sell);
    return t === "loss" ? "text-red-600" : t === "gain" ? "text-teal-700 dark:text-teal-400" : "text-gray-500";
  };
  return (
    <section className="flex flex-col gap-2">
      <h3 className="font-semibold">Multi Satuan</h3>
      <div className="overflow-x-auto">
        <table className="w-full text-sm">
          <thead className="text-left text-xs text-gray-500">
            <tr>
              {["Satuan", "Konversi", "Beli", "Jual", "%", "Barcode", "Def", "Aksi"].map((h) => (
                <th key={h} className="px-1 py-1 font-medium">
                  {h}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {values.units.map((u, i) => {
              const n = i + 1;
              const set = (patch: Partial<UnitFormRow>) => dispatch({ type: "unit", index: i, patch });
              return (
                <tr key={u.id ?? `new-${i}`} data-testid="unit-row">
                  <td className="px-1 py-1">
                    <UnitNameField label={`Satuan ${n}`} value={u.unit_name} onChange={(v) => set({ unit_name: v })} />
                  </td>
                  <td className="w-24 px-1 py-1">
                    <NumberInput
                      aria-label={`Konversi ${n}`}
                      placeholder="1"
                      value={u.conversion_factor}
                      onChange={(v) => set({ conversion_factor: v ?? 0 })}
                    />
                  </td>
                  <td className="w-32 px-1 py-1">
                    <NumberInput aria-label={`Beli ${n}`} value={u.price_buy} onChange={(v) => set({ price_buy: v ?? 0 })} />
                  </td>
                  <td className="w-32 px-1 py-1">
                    <NumberInput aria-label={`Jual ${n}`} value={u.price_sell} onChange={(v) => set({ price_sell: v ?? 0 })} />
                  </td>
                  <td className={`px-1 py-1 whitespace-nowrap ${tone(u.price_buy, u.price_sell)}`} title="(Jual − Beli) ÷ Beli × 100">
                    {profitText(u.price_buy, u.price_sell)}
                  </td>
                  <td className="px-1 py-1">
                    <TextInput aria-label={`Barcode ${n}`} placeholder="—" value={u.barcode} onChange={(e) => set({ barcode: e.target.value })} />
                  </td>
                  <td className="px-1 py-1 text-center">
                    <input
                      type="checkbox"
                      aria-label={`Default ${n}`}
                      checked={u.is_default_sale}
                      onChange={(e) => set({ is_default_sale: e.target.checked })}
                    />
                  </td>
                  <td className="px-1 py-1">
                    <Button
                      variant="ghost"
                      size="sm"
                      title={single ? "Minimal satu satuan" : "Hapus satuan"}
                      aria-label={`Hapus satuan ${n}`}
                      disabled={single || props.deleting === i}
                      onClick={() => props.onDelete(i)}
                    >
                      <Trash2 className="h-4 w-4" />
                    </Button>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
      <ErrorLine text={props.error} />
      <div className="flex flex-wrap items-center gap-2">
        <Button size="sm" variant="secondary" onClick={() => dispatch({ type: "addUnit" })}>
          + Satuan
        </Button>
        <Button
          size="sm"
          variant="secondary"
          disabled={values.units.length < 2}
          title={values.units.length < 2 ? "Minimal dua satuan diperlukan" : undefined}
          onClick={props.onDerive}
        >
          Hitung Harga Satuan Dasar
        </Button>
        <span className="text-xs text-gray-500">{deriveNote(values)}</span>
      </div>
    </section>
  );
}

function TierEditor({ values, dispatch }: { values: ProductFormValues; dispatch: Dispatch }) {
  return (
    <section className="flex flex-col gap-2">
      <h3 className="font-semibold">Harga Bertingkat</h3>
      {values.tiers.length === 0 ? (
        <p className="text-sm text-gray-500">Belum ada tier.</p>
      ) : (
        <table className="w-full text-sm">
          <thead className="text-left text-xs text-gray-500">
            <tr>
              {["Min", "Max", "Harga", "Label", ""].map((h, i) => (
                <th key={i} className="px-1 py-1 font-medium">
                  {h}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {values.tiers.map((t, i) => {
              const n = i + 1;
              const set = (patch: Partial<typeof t>) => dispatch({ type: "tier", index: i, patch });
              return (
                <tr key={i} data-testid="tier-row">
                  <td className="px-1 py-1">
                    <NumberInput aria-label={`Min ${n}`} value={t.min_qty} onChange={(v) => set({ min_qty: v ?? 0 })} />
                  </td>
                  <td className="px-1 py-1">
                    <NumberInput aria-label={`Max ${n}`} optional value={t.max_qty} onChange={(v) => set({ max_qty: v })} />
                  </td>
                  <td className="px-1 py-1">
                    <NumberInput aria-label={`Harga ${n}`} value={t.price_per_base_unit} onChange={(v) => set({ price_per_base_unit: v ?? 0 })} />
                  </td>
                  <td className="px-1 py-1">
                    <TextInput aria-label={`Label ${n}`} value={t.label} onChange={(e) => set({ label: e.target.value })} />
                  </td>
                  <td className="px-1 py-1">
                    <Button variant="ghost" size="sm" title="Hapus tier" aria-label={`Hapus tier ${n}`} onClick={() => dispatch({ type: "removeTier", index: i })}>
                      <Trash2 className="h-4 w-4" />
                    </Button>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
      <div>
        <Button size="sm" variant="secondary" onClick={() => dispatch({ type: "addTier" })}>
          + Tier
        </Button>
      </div>
    </section>
  );
}
