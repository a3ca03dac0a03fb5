// The system tab's data panels: the master-data workbook (template, export, import) and
// emptying the database; the database archive's panel is DatabaseBackupPanel.tsx.
import { useState, type ReactNode } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { api, ApiError, markStale, staleStock } from "../../api";
import { Button } from "../../components/ui/Button";
import { Card } from "../../components/ui/Card";
import { Dialog } from "../../components/ui/Dialog";
import { TextInput } from "../../components/ui/TextInput";
import { ErrorLine } from "../../components/useNotice";
import { base64ToBytes, bytesToBase64, downloadFile, failureText } from "../../lib/files";
import { todayText } from "../../lib/format";
import { hasDesktop, pickExcelFile, readFileBase64, saveBackupFile } from "../../lib/shell";
import type { BackupDocument, ImportReply } from "../../lib/workbook";
import { useSession } from "../../stores/session";
import { StatusLines, useAction } from "./status";

// The workbook code brings the XLSX reader and writer with it: loaded when a panel needs it.
const workbook = () => import("../../lib/workbook");

export const PICK_CANCELLED = "Pemilihan file dibatalkan";

export function Panel({ title, text, children }: { title: string; text: string; children: ReactNode }) {
  return (
    <Card className="flex flex-col gap-3 p-5">
      <div>
        <h2 className="text-lg font-semibold">{title}</h2>
        <p className="text-sm text-gray-500">{text}</p>
      </div>
      {children}
    </Card>
  );
}

/** Saves a workbook through the shell's dialog (the saved path), else as a download (null). */
async function saveWorkbook(filename: string, bytes: Uint8Array<ArrayBuffer>): Promise<string | null> {
  if (await hasDesktop()) return saveBackupFile(filename, bytesToBase64(bytes));
  const { XLSX_TYPE } = await workbook();
  downloadFile(filename, XLSX_TYPE, bytes);
  return null;
}

const IMPORT_QUESTION =
  "Import Excel akan menambah/memperbarui data master (kategori, produk, pelanggan, supplier) berdasarkan isi file.\n\n" +
  "Transaksi penjualan/pembelian tidak diubah.\n\nLanjutkan?";

export function MasterDataWorkbookPanel() {
  const panel = useAction<"template" | "export" | "import">(null);

  const template = () =>
    panel.run("template", "Gagal mengunduh template", async () => {
      const { SAMPLE_DOCUMENT, TEMPLATE_FILE_NAME, writeWorkbook } = await workbook();
      const path = await saveWorkbook(TEMPLATE_FILE_NAME, await writeWorkbook(SAMPLE_DOCUMENT));
      return path ? `Template disimpan: ${path}` : "Template contoh berhasil diunduh";
    });

  const exportData = () =>
    panel.run("export", "Gagal mengekspor data", async () => {
      const doc = await api.exportBackup<BackupDocument>();
      const { exportFileName, writeWorkbook } = await workbook();
      const filename = exportFileName(todayText());
      const path = await saveWorkbook(filename, await writeWorkbook(doc));
      return path ? `Data diekspor: ${path}` : `Data master ${filename} berhasil diunduh`;
    });

  const importData = () => {
    if (!window.confirm(IMPORT_QUESTION)) return;
    void panel.run("import", "Gagal mengimpor data", async () => {
      if (!(await hasDesktop())) throw new Error("Restore Excel hanya tersedia di aplikasi desktop");
      const path = await pickExcelFile();
      if (!path) throw new Error(PICK_CANCELLED);
      const bytes = base64ToBytes(await readFileBase64(path));
      const { importResultText, problemsText, readWorkbook, refusalText } = await workbook();
      const { document, problems, sheets, places } = await readWorkbook(bytes);
      if (problems.length) throw new Error(problemsText(problems));
      let reply: ImportReply;
      try {
        reply = await api.importBackup<ImportReply>(document);
      } catch (e) {
        // The server writes the document whole or not at all: a refusal wrote nothing.
        if (e instanceof ApiError && e.status >= 400) throw new Error(refusalText(e.message, places));
        throw e;
      }
      void staleStock();
      void markStale([["categories"], ["products"], ["customers"], ["suppliers"], ["unit-presets"], ["expense-categories"]]);
      return importResultText(reply, sheets);
    });
  };

  const busy = panel.busy;
  return (
    <Panel
      title="Import Data Excel"
      text="Unduh template contoh, isi data master (kategori, produk, pelanggan, supplier), lalu unggah file Excel (.xlsx) untuk diimpor ke aplikasi."
    >
      <div className="flex flex-wrap gap-2">
        <Button variant="secondary" onClick={template} disabled={busy}>
          {panel.running === "template" ? "Menyimpan..." : "Unduh Template Contoh"}
        </Button>
        <Button variant="secondary" onClick={exportData} disabled={busy}>
          {panel.running === "export" ? "Mengekspor..." : "Ekspor Data Master"}
        </Button>
        <Button onClick={importData} disabled={busy}>
          {panel.running === "import" ? "Mengimpor..." : "Upload Excel"}
        </Button>
      </div>
      <StatusLines success={panel.success} error={panel.error} />
    </Panel>
  );
}

export function DatabaseResetPanel() {
  const client = useQueryClient();
  const username = useSession((s) => s.user?.username ?? "");
  const [open, setOpen] = useState(false);
  const [password, setPassword] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const [success, setSuccess] = useState("");

  const close = () => {
    if (busy) return;
    setOpen(false);
    setPassword("");
    setError("");
  };

  const submit = async () => {
    if (busy) return;
    const typed = password.trim();
    if (!typed) {
      setError("Password pemilik wajib diisi");
      return;
    }
    setError("");
    setBusy(true);
    try {
      const reply = await api.clearDatabase<{ message?: string }>(typed);
      client.clear();
      setSuccess(reply.message ?? "");
      setOpen(false);
      setPassword("");
    } catch (e) {
      setError(failureText(e, "Gagal mengosongkan database") ?? "");
    } finally {
      setBusy(false);
    }
  };

  return (
    <Panel title="Kosongkan Database" text="Hapus seluruh data transaksi dan master untuk memulai dari awal.">
      <p className="text-sm text-gray-500">Pengaturan aplikasi dan akun pengguna tidak terpengaruh. Memerlukan password akun pemilik.</p>
      <Button
        variant="danger"
        className="self-start"
        disabled={busy}
        onClick={() => {
          setError("");
          setSuccess("");
          setOpen(true);
        }}
      >
        Kosongkan Database
      </Button>
      <StatusLines success={success} error="" />
      <Dialog open={open} onClose={close} title="Konfirmasi Kosongkan Database" size="md">
        <div className="flex flex-col gap-3">
          <div className="rounded-lg border border-red-200 bg-red-50 p-3 text-sm text-red-800 dark:border-red-900 dark:bg-red-950 dark:text-red-200">
            <p className="font-semibold">Tindakan ini tidak dapat dibatalkan.</p>
            <ul className="mt-1 list-disc pl-5">
              <li>Penjualan, pembelian, retur, piutang, hutang</li>
              <li>Produk, kategori, pelanggan, supplier</li>
              <li>Stok, shift, pengeluaran, keranjang tertunda</li>
              <li>Gambar produk</li>
            </ul>
            <p className="mt-1">Pengaturan toko, akun pengguna, dan hak akses tetap tersimpan. Disarankan backup terlebih dahulu.</p>
          </div>
          <label className="flex flex-col gap-1 text-sm">
            <span className="font-medium">Password akun pemilik ({username})</span>
            <TextInput
              type="password"
              autoFocus
              placeholder="Masukkan password Anda"
              value={password}
              onChange={(e) => setPassword(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter" && !busy) void submit();
              }}
            />
          </label>
          <ErrorLine text={error} />
          <div className="flex justify-end gap-2">
            <Button variant="secondary" onClick={close} disabled={busy}>
              Batal
            </Button>
            <Button variant="danger" onClick={() => void submit()} disabled={busy}>
              {busy ? "Mengosongkan..." : "Kosongkan Database"}
            </Button>
          </div>
        </div>
      </Dialog>
    </Panel>
  );
}
