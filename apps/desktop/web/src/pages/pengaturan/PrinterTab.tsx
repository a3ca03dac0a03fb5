// "Printer": automatic printing, paper width, the printer, the footer, and a test print with
// the values chosen here, saved or not.
import { useState } from "react";
import { Field, SELECT_CLASS } from "../../components/ListParts";
import { Button } from "../../components/ui/Button";
import { Card } from "../../components/ui/Card";
import { errorText } from "../../components/useNotice";
import { useSession } from "../../stores/session";
import type { FormProps } from ".";
import { printerSettingsBody } from "./rules";
import { saveSettings, StatusLines, useAction } from "./status";
import { printTestReceipt } from "./testPrint";

export function PrinterTab({ form, change, printers }: FormProps & { printers: string[] }) {
  const action = useAction();
  const [testing, setTesting] = useState(false);
  const save = () =>
    action.run("save", "Gagal menyimpan pengaturan", async () => {
      await saveSettings(printerSettingsBody(form));
      return "Pengaturan printer berhasil disimpan";
    });

  const test = async () => {
    if (testing) return;
    setTesting(true);
    try {
      const { settings, user } = useSession.getState();
      await printTestReceipt(form, settings, user?.name ?? "");
    } catch (e) {
      window.alert(errorText(e, "Cetak uji gagal"));
    } finally {
      setTesting(false);
    }
  };

  return (
    <Card className="flex max-w-3xl flex-col gap-4 p-5">
      <h2 className="text-lg font-semibold">Printer Struk</h2>
      <label className="flex items-center gap-2 text-sm">
        <input type="checkbox" checked={form.autoPrint} onChange={(e) => change({ autoPrint: e.target.checked })} />
        Cetak otomatis setelah transaksi
      </label>
      <Field label="Lebar kertas">
        <select className={SELECT_CLASS} value={form.paperWidth} onChange={(e) => change({ paperWidth: e.target.value === "58" ? "58" : "80" })}>
          <option value="58">58mm</option>
          <option value="80">80mm</option>
        </select>
      </Field>
      <Field label="Printer">
        <select className={SELECT_CLASS} value={form.printerName} onChange={(e) => change({ printerName: e.target.value })}>
          <option value="">Default (sistem)</option>
          {printers.map((name) => (
            <option key={name} value={name}>
              {name}
            </option>
          ))}
          {form.printerName !== "" && !printers.includes(form.printerName) ? <option value={form.printerName}>{form.printerName}</option> : null}
        </select>
      </Field>
      <Field label="Teks footer struk" hint="Tekan Enter untuk menambah baris. Baris kosong akan tercetak sebagai spasi di struk.">
        <textarea
          rows={4}
          className={SELECT_CLASS}
          placeholder={"Terima kasih atas kunjungan Anda\n\nSelamat datang kembali"}
          value={form.footerText}
          onChange={(e) => change({ footerText: e.target.value })}
        />
      </Field>
      {/* The lines follow the buttons, so a notice never moves them. */}
      <div className="flex flex-wrap items-center gap-x-3 gap-y-2">
        <Button onClick={save} disabled={action.busy}>
          {action.busy ? "Menyimpan..." : "Simpan"}
        </Button>
        <Button variant="secondary" onClick={test} disabled={testing}>
          Cetak Uji
        </Button>
        <StatusLines success={action.success} error={action.error} />
      </div>
    </Card>
  );
}
