// The database archive: a backup into a file and a restore from one, then the restart.
import { useEffect, useRef, useState, type ChangeEvent } from "react";
import { Button } from "../../components/ui/Button";
import { hasDesktop, pickZipFile, restartApp } from "../../lib/shell";
import { PICK_CANCELLED, Panel } from "./BackupPanels";
import { backupDatabase, restoreDatabase } from "./databaseArchive";
import { StatusLines, useAction } from "./status";

const RESTORE_QUESTION =
  "Restore database akan mengganti seluruh data aplikasi (termasuk transaksi, stok, dan gambar produk) dengan isi file backup.\n\n" +
  "Data saat ini akan diganti. Disarankan backup terlebih dahulu.\n\n" +
  "Aplikasi akan dimulai ulang setelah restore.\n\nLanjutkan?";

/** The pause between the restore's answer and the restart, so its text can be read. */
export const RESTART_DELAY_MS = 1200;

/** The restore is the owner's alone (the archive brings its own users); others only back up. */
export function DatabaseBackupPanel({ mayRestore }: { mayRestore: boolean }) {
  const panel = useAction<"backup" | "restore">(null);
  // Outside the desktop program the archive is picked with the page's own file input, first:
  // a browser opens its chooser only straight from the click.
  const [desktop, setDesktop] = useState<boolean | null>(null);
  const picker = useRef<HTMLInputElement>(null);
  useEffect(() => {
    let live = true;
    void hasDesktop().then((found) => live && setDesktop(found));
    return () => {
      live = false;
    };
  }, []);

  const backup = () => panel.run("backup", "Gagal membuat backup database", backupDatabase);

  const send = (file: () => Promise<string | File>) =>
    panel.run("restore", "Gagal restore database", async () => {
      const reply = await restoreDatabase(await file());
      if (reply.needs_restart === true) {
        setTimeout(() => {
          void hasDesktop().then((found) => (found ? restartApp() : undefined));
        }, RESTART_DELAY_MS);
      }
      return reply.message ?? "";
    });

  const restore = () => {
    if (!desktop) {
      picker.current?.click();
      return;
    }
    if (!window.confirm(RESTORE_QUESTION)) return;
    void send(async () => {
      const path = await pickZipFile();
      if (!path) throw new Error(PICK_CANCELLED);
      return path;
    });
  };

  const picked = (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    event.target.value = "";
    if (!file || !window.confirm(RESTORE_QUESTION)) return;
    void send(async () => file);
  };

  const busy = panel.busy;
  return (
    <Panel
      title="Backup & Restore Database"
      text="Cadangkan seluruh database aplikasi (SQLite + gambar produk) ke file ZIP, atau pulihkan dari backup sebelumnya."
    >
      <div className="flex flex-wrap gap-2">
        <Button variant="secondary" onClick={backup} disabled={busy}>
          {panel.running === "backup" ? "Membuat backup..." : "Backup Database"}
        </Button>
        {mayRestore ? (
          <Button onClick={restore} disabled={busy || desktop === null}>
            {panel.running === "restore" ? "Memulihkan..." : "Restore Database"}
          </Button>
        ) : null}
        {mayRestore && desktop === false ? (
          <input ref={picker} type="file" accept=".zip,application/zip" className="hidden" aria-hidden="true" tabIndex={-1} onChange={picked} />
        ) : null}
      </div>
      <StatusLines success={panel.success} error={panel.error} />
    </Panel>
  );
}
