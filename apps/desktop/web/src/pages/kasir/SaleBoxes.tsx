// The boxes the till shows under its search field about sealed and kept sales: one the server
// may have stored, one this PC could not keep, and those kept here for another cashier. In the
// screen's flow, so they cover neither the storage bar above the screen nor the field. Beside
// them the till's notices.
import { Button } from "../../components/ui/Button";
import type { Notice } from "../../components/useNotice";
import { formatMoney } from "../../lib/format";
import type { KeptSale } from "./keptSale";
import { RESEND_SAFE_TEXT, UNKEPT_TEXT } from "./outcome";
import { cashierName } from "./resend";

const BOX = "rounded-lg border-2 p-3 text-sm";
const AMBER = `${BOX} border-amber-500 bg-amber-50 text-amber-950 dark:bg-amber-950 dark:text-amber-100`;

/** A sale the server may or may not have stored: its cart and key wait on this PC. */
export function InDoubtBox({ onResend, onDrop }: { onResend: () => void; onDrop: () => void }) {
  return (
    <div role="alert" data-testid="sale-in-doubt" className={AMBER}>
      <p className="font-semibold">Penjualan ini mungkin sudah tersimpan, mungkin belum: disk PC server gagal menyimpan saat penjualan ini dikirim.</p>
      <p className="mt-1">Keranjang dan kuncinya disimpan di PC ini sampai server menjawab, juga bila halaman dimuat ulang atau program ditutup. {RESEND_SAFE_TEXT}</p>
      <p className="mt-1">Bila server tetap tidak bisa menyimpan, tutup lalu buka lagi program Kelvarind di PC server, lalu Kirim ulang; keranjang ini menunggu di sini.</p>
      <div className="mt-2 flex gap-2">
        <Button size="sm" onClick={onResend}>
          Kirim ulang (F6)
        </Button>
        <Button size="sm" variant="secondary" onClick={onDrop}>
          Kosongkan (F12)
        </Button>
      </div>
    </div>
  );
}

/** The sealed sale lives in this page alone until the server answers. */
export function UnkeptBox() {
  return (
    <div role="alert" data-testid="sale-unkept" className={`${BOX} border-red-600 bg-red-50 font-semibold text-red-900 dark:bg-red-950 dark:text-red-100`}>
      {UNKEPT_TEXT}
    </div>
  );
}

/** Sales kept on this PC for another cashier: sent at that cashier's login, or taken over here. */
export function WaitingBox({ sales, onTakeOver }: { sales: KeptSale[]; onTakeOver: (sale: KeptSale) => void }) {
  return (
    <div role="alert" data-testid="sale-waiting" className={AMBER}>
      {sales.map((sale) => {
        const name = cashierName(sale);
        return (
          <div key={sale.key} className="flex items-center gap-3 py-1">
            <p className="flex-1">
              <span className="font-semibold">
                Penjualan {name} menunggu di PC ini ({formatMoney(sale.body.expected_total)}).
              </span>{" "}
              Terkirim saat {name} masuk lagi di PC ini. Bila diambil alih, penjualan dikirim atas nama Anda dan tercatat diambil alih dari {name}.
            </p>
            <Button size="sm" variant="secondary" onClick={() => onTakeOver(sale)}>
              Ambil alih
            </Button>
          </div>
        );
      })}
    </div>
  );
}

/** The till's notices, over the product grid's corner, clear of the cart's pay buttons. */
export function TillNotices({ notice, print, restored }: { notice: Notice | null; print: Notice | null; restored: Notice | null }) {
  if (!notice && !print && !restored) return null;
  return (
    <div className="pointer-events-none fixed right-[27rem] bottom-4 z-[60] flex max-w-md flex-col items-end gap-2">
      {notice ? (
        <div
          role="status"
          data-kind={notice.kind}
          className={`rounded-lg px-4 py-3 text-sm text-white shadow-lg ${notice.kind === "error" ? "bg-red-700" : "bg-gray-900 dark:bg-gray-700"}`}
        >
          {notice.text}
        </div>
      ) : null}
      {/* Apart from the sale's notice, so a failed print never hides the change to hand back. */}
      {print ? (
        <div role="alert" className="rounded-lg bg-red-700 px-4 py-3 text-sm text-white shadow-lg">
          {print.text}
        </div>
      ) : null}
      {restored ? (
        <div role="status" data-testid="restored-sale" data-kind={restored.kind} className="rounded-lg bg-gray-900 px-4 py-3 text-sm text-white shadow-lg dark:bg-gray-700">
          {restored.text}
        </div>
      ) : null}
    </div>
  );
}
