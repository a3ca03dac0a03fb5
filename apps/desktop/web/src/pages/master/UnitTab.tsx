// Unit presets: the names offered when a product's units are typed.
import { useState, type FormEvent } from "react";
import { useQuery } from "@tanstack/react-query";
import { X } from "lucide-react";
import { api, markStale } from "../../api";
import { listState, LoadFailure } from "../../components/ListParts";
import { Button } from "../../components/ui/Button";
import { TextInput } from "../../components/ui/TextInput";
import { errorText } from "../../components/useNotice";
import { usePermissions } from "../../lib/usePermissions";
import type { UnitPreset } from "../produk/types";
import type { SharedErrorProps } from "./PartnerTab";

const refresh = () => markStale([["unit-presets"]]);

export function UnitTab({ setError }: SharedErrorProps) {
  const { can } = usePermissions();
  const canWrite = can("products.write");
  const list = useQuery({ queryKey: ["unit-presets"], queryFn: () => api.getUnitPresets<UnitPreset[]>() });
  const [name, setName] = useState("");

  const add = async (event: FormEvent) => {
    event.preventDefault();
    setError("");
    const trimmed = name.trim();
    if (!trimmed) return;
    try {
      await api.createUnitPreset({ name: trimmed });
      await refresh();
      setName("");
    } catch (e) {
      setError(errorText(e, "Gagal menyimpan"));
    }
  };

  const remove = async (p: UnitPreset) => {
    if (!window.confirm(`Hapus satuan "${p.name}"?`)) return;
    try {
      await api.deleteUnitPreset(p.id);
      await refresh();
    } catch (e) {
      window.alert(errorText(e, "Gagal menghapus"));
    }
  };

  const rows = list.data ?? [];
  const state = listState(list);
  return (
    <div className="flex flex-col gap-3">
      <p className="text-sm text-gray-600 dark:text-gray-400">
        Daftar satuan acuan saat menambah produk. Konversi dan harga per satuan tetap diatur per produk di halaman Produk. Satuan yang sudah dipakai
        produk tidak dapat dihapus.
      </p>
      {canWrite ? (
        <form className="flex max-w-md gap-2" onSubmit={add}>
          <TextInput placeholder="Nama satuan (mis. pcs, kg)" value={name} onChange={(e) => setName(e.target.value)} />
          <Button type="submit" disabled={name.trim() === ""}>
            Tambah
          </Button>
        </form>
      ) : null}
      <LoadFailure query={list} />
      {state === "loading" ? (
        <p className="text-sm text-gray-500">Memuat...</p>
      ) : state === "failed" ? null : rows.length === 0 ? (
        <p className="text-sm text-gray-500">Belum ada satuan</p>
      ) : (
        <div className="flex flex-wrap gap-2" data-testid="unit-presets">
          {rows.map((p) => (
            <span key={p.id} className="inline-flex items-center gap-1 rounded-full bg-gray-100 px-3 py-1 text-sm dark:bg-gray-800">
              {p.name}
              {canWrite ? (
                <button type="button" aria-label={`Hapus ${p.name}`} className="text-gray-500 hover:text-red-600" onClick={() => remove(p)}>
                  <X className="h-3.5 w-3.5" />
                </button>
              ) : null}
            </span>
          ))}
        </div>
      )}
    </div>
  );
}
