// Sales kept on this PC (kasir/keptSale.ts) said on every screen but the till, which shows its own
// boxes: the user's own are sent once the till is opened, another cashier's wait for that cashier
// or for being taken over at the till.
import { useEffect, useState } from "react";
import { useLocation } from "react-router";
import { keptSales, onKeptSalesChange } from "../pages/kasir/keptSale";
import { UNNAMED_CASHIER, waitingFor, waitingLines } from "../pages/kasir/resend";
import { useSession } from "../stores/session";

export function KeptSalesNote() {
  const userId = useSession((s) => s.user?.id ?? null);
  const { pathname } = useLocation();
  const [changedAt, setChangedAt] = useState(0);
  useEffect(() => onKeptSalesChange(() => setChangedAt((n) => n + 1)), []);
  if (pathname.startsWith("/kasir")) return null;
  void changedAt;
  const kept = keptSales();
  if (!kept.length) return null;
  const { others } = waitingFor(kept, userId ? { id: userId } : null, () => false);
  const own = kept.length - others.length;
  return (
    <div role="status" data-testid="kept-sales-note" className="border-b border-amber-300 bg-amber-50 px-4 py-2 text-sm text-amber-950 dark:border-amber-900 dark:bg-amber-950 dark:text-amber-100">
      {own ? <p>{own > 1 ? `${own} penjualan Anda` : "Penjualan Anda"} menunggu di PC ini — buka layar Kasir untuk mengirimnya</p> : null}
      {waitingLines(others).map(({ name, text }) => (
        <p key={name}>
          {text} — {name === UNNAMED_CASHIER ? "ambil alih di layar Kasir untuk mengirimnya" : `terkirim saat ${name} masuk lagi, atau ambil alih di layar Kasir`}
        </p>
      ))}
    </div>
  );
}
