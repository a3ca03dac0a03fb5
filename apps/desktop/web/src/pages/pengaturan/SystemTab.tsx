// "Sistem": the workbook, backup and reset panels for whoever may change settings, then the
// LAN mode, the appearance and the about panel.
import { useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { api } from "../../api";
import { Card } from "../../components/ui/Card";
import { Button } from "../../components/ui/Button";
import { DARK_KEY, setDarkTheme } from "../../lib/theme";
import { usePermissions } from "../../lib/usePermissions";
import { useSession } from "../../stores/session";
import { DatabaseResetPanel, MasterDataWorkbookPanel } from "./BackupPanels";
import { DatabaseBackupPanel } from "./DatabaseBackupPanel";
import { serverAddresses } from "./rules";

export function SystemTab() {
  const { can, role } = usePermissions();
  const mayWrite = can("settings.write");
  return (
    <div className="flex max-w-3xl flex-col gap-4">
      {mayWrite ? <MasterDataWorkbookPanel /> : null}
      {mayWrite ? <DatabaseBackupPanel mayRestore={role === "owner"} /> : null}
      {mayWrite && role === "owner" ? <DatabaseResetPanel /> : null}
      <LanCard owner={role === "owner"} />
      <AppearanceCard />
      <AboutCard />
    </div>
  );
}

/** The mode switch writes the settings row, which is the owner's. */
function LanCard({ owner }: { owner: boolean }) {
  const settings = useSession((s) => s.settings);
  const mode = settings?.deploy_mode || "standalone";
  const ips = useQuery({ queryKey: ["local-ips"], queryFn: () => api.getLocalIps() });
  const [busy, setBusy] = useState(false);

  const upgrade = async () => {
    if (busy) return;
    setBusy(true);
    try {
      await api.updateSettings({ deploy_mode: "server" });
      window.alert("Mode diubah ke Server. Restart aplikasi agar bind LAN aktif.");
      await useSession.getState().loadSettings();
    } catch {
      // The switch says nothing when it fails.
    } finally {
      setBusy(false);
    }
  };

  const port = settings?.port || 4789;
  const addresses = serverAddresses(ips.data?.ips ?? [], settings?.port);
  return (
    <Card className="flex flex-col gap-3 p-5">
      <h2 className="text-lg font-semibold">Jaringan LAN</h2>
      <p className="text-sm">
        Mode saat ini: <b>{mode}</b>
      </p>
      {mode === "standalone" && owner ? (
        <Button variant="secondary" className="self-start" onClick={upgrade} disabled={busy}>
          Upgrade ke Mode Server (LAN)
        </Button>
      ) : null}
      {mode === "server" && ips.data ? (
        <div className="rounded-lg border border-teal-200 bg-teal-50 p-3 text-sm dark:border-teal-900 dark:bg-teal-950">
          <p className="font-medium">IP Server untuk Client:</p>
          {addresses.map((address) => (
            <p key={address} className="font-mono">
              {address}
            </p>
          ))}
          {addresses.length === 0 ? <p>PC ini belum tersambung ke jaringan LAN.</p> : null}
          <p className="mt-2 text-xs text-gray-600 dark:text-gray-400">
            Buka port {port} di firewall Linux, misalnya <code className="font-mono">sudo ufw allow {port}/tcp</code>
          </p>
        </div>
      ) : null}
    </Card>
  );
}

function AppearanceCard() {
  const [dark, setDark] = useState(() => localStorage.getItem(DARK_KEY) === "1");
  return (
    <Card className="flex flex-col gap-2 p-5">
      <h2 className="text-lg font-semibold">Tampilan</h2>
      <label className="flex items-center gap-2 text-sm">
        <input
          type="checkbox"
          checked={dark}
          onChange={(e) => {
            setDarkTheme(e.target.checked);
            setDark(e.target.checked);
          }}
        />
        Mode Gelap (Dark Mode)
      </label>
      <p className="text-xs text-gray-500">Tema hijau hutan gelap untuk area kerja. Sidebar dan kartu mengikuti palet Kelvarind.</p>
    </Card>
  );
}

function AboutCard() {
  const supportLine = useSession((s) => s.settings?.support_line ?? "");
  return (
    <Card className="flex flex-col gap-2 p-5">
      <h2 className="text-lg font-semibold">Tentang Aplikasi</h2>
      <p className="text-sm text-gray-600 dark:text-gray-400">Kelvarind — kasir dan back-office untuk toko.</p>
      {supportLine ? <p className="text-sm">{supportLine}</p> : null}
    </Card>
  );
}
