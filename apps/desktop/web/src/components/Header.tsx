import { useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { HardDrive, KeyRound, LogOut, Server, Wifi, WifiOff, Monitor } from "lucide-react";
import { api } from "../api";
import { roleLabel } from "../lib/permissions";
import { pollUntilRefused } from "../lib/polling";
import { usePermissions } from "../lib/usePermissions";
import { useSession } from "../stores/session";
import { ChangePasswordDialog } from "./ChangePasswordDialog";
import { Badge } from "./ui/Badge";
import { Button } from "./ui/Button";
import { STATUS_LABELS, useServerHealth, type ServerStatus } from "./useServerStatus";

const STATUS_ICONS: Record<ServerStatus, typeof Server> = {
  local: Monitor,
  server: Server,
  connected: Wifi,
  disconnected: WifiOff,
  storage: HardDrive,
};

export const PENDING_INTERVAL_MS = 10000;

export function Header() {
  const user = useSession((s) => s.user);
  const settings = useSession((s) => s.settings);
  const { status, message } = useServerHealth(settings?.deploy_mode);
  const [passwordOpen, setPasswordOpen] = useState(false);
  const { can } = usePermissions();
  // The till polls the same key more often while it is open. Only a role that may park carts
  // reads them.
  const pending = useQuery({
    queryKey: ["pending"],
    queryFn: () => api.getPending<unknown[]>(),
    ...pollUntilRefused(PENDING_INTERVAL_MS),
    enabled: user !== null && can("pending.write"),
  });
  const pendingCount = Array.isArray(pending.data) ? pending.data.length : 0;
  const StatusIcon = STATUS_ICONS[status];

  return (
    <header className="flex h-14 shrink-0 items-center gap-3 border-b border-gray-200 bg-white px-4 dark:border-gray-800 dark:bg-gray-900">
      <Badge
        variant={status === "disconnected" || status === "storage" ? "danger" : "success"}
        title={status === "storage" ? message : undefined}
        data-testid="server-status"
      >
        <StatusIcon className="h-3.5 w-3.5" />
        {STATUS_LABELS[status]}
      </Badge>
      {pendingCount > 0 ? <Badge variant="pending">Pending ({pendingCount})</Badge> : null}
      <span className="truncate font-semibold text-gray-800 dark:text-gray-100">{settings?.store_name || "Kelvarind"}</span>
      <div className="ml-auto flex items-center gap-2">
        <span className="text-sm text-gray-700 dark:text-gray-300">{user?.name}</span>
        <Badge>{roleLabel(user?.role)}</Badge>
        <Button variant="ghost" size="sm" title="Ubah password" onClick={() => setPasswordOpen(true)}>
          <KeyRound className="h-4 w-4" />
        </Button>
        <Button variant="ghost" size="sm" title="Keluar" onClick={() => useSession.getState().logout()}>
          <LogOut className="h-4 w-4" />
        </Button>
      </div>
      <ChangePasswordDialog open={passwordOpen} onClose={() => setPasswordOpen(false)} />
    </header>
  );
}
