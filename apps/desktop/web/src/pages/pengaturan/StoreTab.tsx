// "Toko": store name and address, tax, automatic product codes and the payment methods.
import { Field } from "../../components/ListParts";
import { Button } from "../../components/ui/Button";
import { Card } from "../../components/ui/Card";
import { TextInput } from "../../components/ui/TextInput";
import type { FormProps } from ".";
import { PaymentMethodsPanel } from "./PaymentMethodsPanel";
import { storeSettingsBody } from "./rules";
import { saveSettings, StatusLines, useAction } from "./status";

/** `owner`: the store's own settings are the owner's; others with `settings.write` get the methods. */
export function StoreTab({ form, change, owner }: FormProps & { owner: boolean }) {
  const action = useAction();
  const save = () =>
    action.run("save", "Gagal menyimpan pengaturan", async () => {
      await saveSettings(storeSettingsBody(form));
      return "Pengaturan toko berhasil disimpan";
    });

  if (!owner) {
    return (
      <div className="flex max-w-3xl flex-col gap-4">
        <PaymentMethodsPanel />
      </div>
    );
  }
  return (
    <div className="flex max-w-3xl flex-col gap-4">
      <Card className="flex flex-col gap-3 p-5">
        <div>
          <h2 className="text-lg font-semibold">Informasi Toko</h2>
          <p className="text-sm text-gray-500">Nama dan alamat yang tercetak di struk.</p>
        </div>
        <Field label="Nama Toko">
          <TextInput value={form.storeName} placeholder="Nama toko Anda" onChange={(e) => change({ storeName: e.target.value })} />
        </Field>
        <Field label="Alamat">
          <TextInput value={form.storeAddress} placeholder="Alamat toko" onChange={(e) => change({ storeAddress: e.target.value })} />
        </Field>
      </Card>

      <Card className="flex flex-col gap-3 p-5">
        <h2 className="text-lg font-semibold">Pajak (PPN)</h2>
        <label className="flex items-center gap-2 text-sm">
          <input type="checkbox" checked={form.taxEnabled} onChange={(e) => change({ taxEnabled: e.target.checked })} />
          Terapkan pajak pada penjualan
        </label>
        <Field label="Tarif pajak (%)">
          <TextInput
            type="number"
            min={0}
            max={100}
            step={0.1}
            placeholder="11"
            className="w-32"
            value={form.taxRate}
            disabled={!form.taxEnabled}
            onChange={(e) => change({ taxRate: e.target.value })}
          />
        </Field>
        <p className="text-xs text-gray-500">
          PPN dihitung dari subtotal setelah diskon nota (harga eksklusif pajak). Contoh: tarif 11% untuk PPN standar Indonesia.
        </p>
      </Card>

      <Card className="flex flex-col gap-3 p-5">
        <h2 className="text-lg font-semibold">Kode Produk (SKU)</h2>
        <label className="flex items-center gap-2 text-sm">
          <input type="checkbox" checked={form.skuAuto} onChange={(e) => change({ skuAuto: e.target.checked })} />
          Buat SKU otomatis saat tambah produk baru
        </label>
        <p className="text-xs text-gray-500">
          Format: <code>BRG-00001</code>, <code>BRG-00002</code>, dan seterusnya. Jika dimatikan, SKU dapat diisi manual atau dikosongkan.
        </p>
      </Card>

      <PaymentMethodsPanel />

      <div className="flex flex-col gap-2">
        <StatusLines success={action.success} error={action.error} />
        <Button className="self-start" onClick={save} disabled={action.busy}>
          {action.busy ? "Menyimpan..." : "Simpan"}
        </Button>
      </div>
    </div>
  );
}
