// The till's side of the kept sales (resend.ts): the cashier's own is taken up and sent as soon
// as the till is free; another cashier's waits in its box until taken over on an explicit yes.
import { useEffect, useMemo, useState } from "react";
import { useCart } from "../../stores/cart";
import { useSession } from "../../stores/session";
import { cartData, isSending, type Checkout, type Phase } from "./checkout";
import { keptSales, onKeptSalesChange, type Cashier, type KeptSale } from "./keptSale";
import { cashierName, sameCart, takenOver, takesUp, waitingFor } from "./resend";

export const TAKE_OVER_BUSY_TEXT = "Selesaikan, parkir atau kosongkan keranjang ini dulu, lalu ambil alih penjualan yang menunggu";
export const takeOverQuestion = (sale: KeptSale, me: Cashier) => {
  const name = cashierName(sale);
  return `Penjualan ${name} akan dikirim atas nama ${me.name} dan tercatat diambil alih dari ${name}. Lanjutkan?`;
};

/** Who is at the till now. */
export function cashierNow(): Cashier | null {
  const user = useSession.getState().user;
  return user ? { id: user.id, name: user.name || user.username } : null;
}

/**
 * `send` sends the sealed sale (quick cash: a kept sale is paid as it was sealed); `busy` says
 * why another cashier's sale cannot be taken over now.
 */
export function useResend(till: Checkout, phase: Phase, send: () => void, busy: (text: string) => void) {
  const [changedAt, setChangedAt] = useState(0);
  // Kept sales of another window of this PC come and go.
  useEffect(() => onKeptSalesChange(() => setChangedAt((n) => n + 1)), []);
  const userId = useSession((s) => s.user?.id ?? null);
  const lines = useCart((s) => s.items.length);
  // Read again whenever the till's state moves: cheap, and never stale after a sale.
  const waiting = useMemo(() => waitingFor(keptSales(), userId ? { id: userId } : null, isSending), [changedAt, phase, userId]);

  /** Takes the kept sale up and sends it with its key, its cart shown as it was sealed. */
  function takeUp(sale: KeptSale) {
    useCart.setState({ customerId: undefined, customerName: undefined, ...cartData(sale.cart) });
    if (till.restore(sale)) send();
  }

  // The cashier's own (a reload, a new login, the till opened again, while it waited for the
  // server), once the till is free.
  useEffect(() => {
    if (phase !== "idle" || till.frozen || !waiting.mine || !takesUp(useCart.getState(), waiting.mine)) return;
    takeUp(waiting.mine);
  }, [phase, lines, waiting]);

  // The cart the till opens with is another cashier's kept sale (they logged out while it waited):
  // it is theirs, shown in its box, and not a cart to sell again under a new key.
  useEffect(() => {
    const now = useCart.getState();
    if (now.items.length && !till.frozen && waiting.others.some((sale) => sameCart(now, sale.cart))) till.clear();
  }, []);

  /** Another cashier's, sent as the user at the till only on their yes; the sale records whose it was. */
  function takeOver(sale: KeptSale) {
    const me = cashierNow();
    if (!me) return;
    if (till.frozen || !takesUp(useCart.getState(), sale)) return busy(TAKE_OVER_BUSY_TEXT);
    if (!window.confirm(takeOverQuestion(sale, me))) return;
    takeUp(takenOver(sale, me));
    setChangedAt((n) => n + 1);
  }

  return { others: waiting.others, takeOver };
}
