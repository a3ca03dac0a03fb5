// The database archive: a backup into a file and a restore from one, then the restart where the
// program can restart the server (the desktop program of the server PC), else the word of what
// to do. "Batal" cancels at every moment: the shell's dialog in the desktop program, the
// panel's own button in a browser.
import { useEffect, useRef, useState, type ChangeEvent } from "react";
import { ApiError } from "../../api";
import { Button } from "../../components/ui/Button";
import { getClientConfig, hasDesktop, pickZipFile, restartApp } from "../../lib/shell";
import { PICK_CANCELLED, Panel } from "./BackupPanels";
import {
  RESTART_DELAY_MS,
  RESTORE_CANCELLED,
  TransferCancelled,
  WithdrawFailed,
  backupDatabase,
  restoreDatabase,
  withdrawRestore,
  type RestoreReply,
} from "./databaseArchive";
import { StatusLines, useAction } from "./status";

const RESTORE_WARNING =
  "Restore database akan mengganti seluruh data aplikasi (termasuk transaksi, stok, dan gambar produk) dengan isi file backup.\n\n" +
  "Data saat ini akan diganti. Disarankan backup terlebih dahulu.\n\n";
const RESTORE_QUESTION = RESTORE_WARNING + "Aplikasi akan dimulai ulang setelah restore.\n\nLanjutkan?";
/** Where the page cannot restart the server: a browser, or the desktop program of another PC. */
const RESTORE_QUESTION_ELSEWHERE =
  RESTORE_WARNING + "Data dipulihkan saat program Kelvarind di PC server dimulai ulang.\n\nLanjutkan?";

/** What a stored restore waits for where nothing here restarts the server. */
export function restoreWaitsText(reply: RestoreReply): string {
  const ready = reply.replaced
    ? "Backup database siap dipulihkan dan menggantikan restore tertunda sebelumnya."
    : "Backup database siap dipulihkan.";
  return `${ready} Data toko baru diganti saat program Kelvarind di PC server dimulai ulang: tutup program itu, lalu buka lagi. Sampai saat itu restore ini masih bisa dibatalkan.`;
}

type Action = "backup" | "restore" | "withdraw";

/** The restore is the owner's alone (the archive brings its own users); others only back up. */
export function DatabaseBackupPanel({ mayRestore }: { mayRestore: boolean }) {
  const panel = useAction<Action>(null);
  // Outside the desktop program the archive is picked with the page's own file input, first:
  // a browser opens its chooser only straight from the click.
  const [desktop, setDesktop] = useState<boolean | null>(null);
  // Whether a stored restore is applied by this program's restart: the desktop program that
  // runs the server, not a browser nor a client PC's window.
  const [restarts, setRestarts] = useState(false);
  // A restore is (or may be) pending and nothing here restarts: it can still be taken back.
  const [withdrawable, setWithdrawable] = useState(false);
  const abort = useRef<AbortController | null>(null);
  const picker = useRef<HTMLInputElement>(null);
  useEffect(() => {
    let live = true;
    void (async () => {
      const found = await hasDesktop();
      const config = found ? await getClientConfig().catch(() => null) : null;
      if (!live) return;
      setRestarts(found && config?.deploy_mode !== "client");
      setDesktop(found);
    })();
    return () => {
      live = false;
    };
  }, []);

  /** The work with its cancel: the user's cancel is what happened, told as such. */
  const run = (key: Action, fallback: string, work: (signal: AbortSignal) => Promise<string>) => {
    const controller = new AbortController();
    abort.current = controller;
    return panel.run(key, fallback, async () => {
      try {
        return await work(controller.signal);
      } catch (error) {
        if (error instanceof TransferCancelled) return error.message;
        // Another cancel of this restore reached the server first.
        if (error instanceof ApiError && error.status === 409 && error.message === RESTORE_CANCELLED) return error.message;
        if (error instanceof WithdrawFailed) setWithdrawable(true);
        throw error;
      } finally {
        abort.current = null;
      }
    });
  };

  const backup = () => void run("backup", "Gagal membuat backup database", backupDatabase);

  const send = (file: () => Promise<string | File>) =>
    run("restore", "Gagal restore database", async (signal) => {
      setWithdrawable(false);
      const reply = await restoreDatabase(await file(), signal);
      if (reply.needs_restart !== true) return reply.message ?? "";
      if (!restarts) {
        setWithdrawable(true);
        return restoreWaitsText(reply);
      }
      setTimeout(() => void restartApp(), RESTART_DELAY_MS);
      return reply.message ?? "";
    });

  const question = () => window.confirm(restarts ? RESTORE_QUESTION : RESTORE_QUESTION_ELSEWHERE);

  const restore = () => {
    if (!desktop) {
      picker.current?.click();
      return;
    }
    if (!question()) return;
    void send(async () => {
      const path = await pickZipFile();
      if (!path) throw new Error(PICK_CANCELLED);
      return path;
    });
  };

  const picked = (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    event.target.value = "";
    if (!file || !question()) return;
    void send(async () => file);
  };

  const withdraw = () =>
    void run("withdraw", "Gagal membatalkan restore", async () => {
      const text = await withdrawRestore();
      setWithdrawable(false);
      return text;
    });

  const busy = panel.busy;
  // The shell's own dialog cancels a transfer of the desktop program.
  const cancellable = busy && desktop === false && panel.running !== "withdraw";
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
        {cancellable ? (
          <Button variant="ghost" onClick={() => abort.current?.abort()}>
            Batal
          </Button>
        ) : null}
        {mayRestore && withdrawable && !busy ? (
          <Button variant="danger" onClick={withdraw}>
            Batalkan restore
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
