// What the till says about a sale: its state while it is sealed, its end, and a sale kept through
// a reload. The screen shows what these give; no React here.
import type { Settings } from "../../api/types";
import { formatMoney } from "../../lib/format";
import { MISSED_SCAN_TEXT, type Phase, type SaleOutcome } from "./checkout";
import type { QueueState } from "./scanQueue";
import type { SaleReply } from "./types";

/** The sale of before a reload, when it is told how it ended. */
export const RESTORED_TEXT = "Penjualan sebelum halaman dimuat ulang: ";
/** The sealed sale could not be written to this PC's storage: said at once, whatever the server does. */
export const UNKEPT_TEXT = "Penjualan ini tidak dapat disimpan di PC ini — jangan muat ulang atau tutup halaman sampai server menjawab";
/** The box of a sale the server may have stored, in the words the storage bar uses too. */
export const RESEND_SAFE_TEXT = "Kirim ulang aman: dengan kunci ini penjualan tercatat sekali saja.";
// Emptying a sealed cart, once the server was asked about its key.
export const DROP_NONE_TEXT = "Server tidak menyimpan penjualan ini. Kosongkan keranjang? Barang dan uangnya tidak akan tercatat.";
export const DROP_UNKNOWN_TEXT =
  "Server belum bisa memastikan apakah penjualan ini tersimpan. Bila dikosongkan dan ternyata belum tersimpan, barang dan uangnya tidak akan tercatat. Kosongkan keranjang?";

/** A stored sale's notice. */
export const soldText = (reply: Pick<SaleReply, "invoice_no" | "change_amount">) =>
  `Transaksi ${reply.invoice_no} selesai` + (reply.change_amount > 0 ? ` — Kembalian ${formatMoney(reply.change_amount)}` : "");

/** What the till says about a closed cart and the scans behind it. */
export function saleStateText(phase: Phase, queue: QueueState): string {
  const before = queue.waiting - queue.held;
  const next = queue.held ? `${queue.held} scan untuk pelanggan berikutnya` : "";
  if (phase === "idle" || phase === "inDoubt") return next ? `${next} menunggu — jual, parkir atau kosongkan keranjang ini dulu` : "";
  const parts = ["Menyimpan penjualan…"];
  if (phase === "retrying" || (phase === "sealing" && queue.stalled)) parts.push("server tidak menjawab, dicoba lagi");
  else if (phase === "sealing" && before > 0) parts.push(`menunggu ${before} scan`);
  if (next) parts.push(next);
  return parts.join(" — ");
}

/** What the screen does once a sale attempt has ended. */
export type Telling =
  /** Nothing more to say: a stored sale was told as the cart emptied; a paused one waits. */
  | { quiet: true }
  | { error: string }
  /** A sale of before a reload: its own, longer notice. */
  | { restored: string }
  /** The server's figures of now, shown against the settings the sale was worked out with. */
  | { conflict: unknown; settings: Settings | null }
  /** The sale may be stored: the payment closes, its box stays; a later refusal is said too. */
  | { inDoubt: true; error?: string };

export function tellingOf(outcome: SaleOutcome | { missed: true } | { gone: string }, restored: boolean): Telling {
  if ("sold" in outcome || "paused" in outcome) return { quiet: true };
  if ("missed" in outcome) return { error: MISSED_SCAN_TEXT };
  if ("gone" in outcome) return { error: outcome.gone };
  if ("conflict" in outcome) return { conflict: outcome.conflict, settings: outcome.settings };
  if ("inDoubt" in outcome) return outcome.refused ? { inDoubt: true, error: outcome.refused } : { inDoubt: true };
  return restored ? { restored: RESTORED_TEXT + "tidak tersimpan — " + outcome.refused } : { error: outcome.refused };
}
