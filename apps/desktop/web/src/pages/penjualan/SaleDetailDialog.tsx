// One sale: its header, lines and totals, and its receipt printed again.
import { useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { Printer } from "lucide-react";
import { errorText, ErrorLine } from "../../components/useNotice";
import { Button } from "../../components/ui/Button";
import { Dialog } from "../../components/ui/Dialog";
import { formatDate, formatDateTime, formatMoney } from "../../lib/format";
import { taxLabel } from "../../lib/pricing";
import { methodLabel, saleStatusLabel } from "../documents/labels";
import { DocumentLines, Facts } from "../documents/ui";
import { fetchSale, printSale } from "./printSale";

export const saleDetailKey = (id: string) => ["sales", "detail", id];

export function SaleDetailDialog({ id, onClose }: { id: string; onClose: () => void }) {
  const detail = useQuery({ queryKey: saleDetailKey(id), queryFn: () => fetchSale(id) });
  const [printing, setPrinting] = useState(false);
  const sale = detail.data;

  async function print() {
    if (!sale) return;
    setPrinting(true);
    try {
      await printSale(sale);
    } catch (e) {
      window.alert(errorText(e, "Gagal mencetak struk"));
    } finally {
      setPrinting(false);
    }
  }

  const credit = sale?.payment_method === "kredit";
  return (
    <Dialog open onClose={onClose} title={sale ? `Detail ${sale.invoice_no}` : "Detail Penjualan"} size="lg">
      {detail.isPending ? <p className="text-sm text-gray-500">Memuat rincian...</p> : null}
      {detail.isError ? <ErrorLine text={errorText(detail.error, "Gagal memuat faktur")} /> : null}
      {sale ? (
        <div className="flex flex-col gap-4 text-sm">
          <Facts
            rows={[
              ["Tanggal", formatDateTime(sale.created_at)],
              ["Kasir", sale.created_by_name || "-"],
              ["Diambil Alih Dari", sale.taken_over_from_name],
              ["Pelanggan", sale.customer_name || "-"],
              ["Pembayaran", `${methodLabel(sale.payment_method)} · ${saleStatusLabel(sale.payment_method, sale.payment_status)}`],
              ["Jatuh Tempo", credit && sale.due_date && formatDate(sale.due_date)],
              ["Sudah Dibayar", credit && formatMoney(sale.paid_amount)],
            ]}
          />
          <DocumentLines items={sale.items.map((i) => ({ ...i, price: i.unit_price }))} empty="Tidak ada item" />
          <dl className="ml-auto grid w-64 grid-cols-2 gap-y-1">
            <dt>Subtotal</dt>
            <dd className="text-right">{formatMoney(sale.subtotal)}</dd>
            {(sale.discount ?? 0) > 0 ? (
              <>
                <dt>Diskon</dt>
                <dd className="text-right">-{formatMoney(sale.discount)}</dd>
              </>
            ) : null}
            {sale.tax_amount > 0 ? (
              <>
                <dt>{taxLabel(sale.tax_rate)}</dt>
                <dd className="text-right">{formatMoney(sale.tax_amount)}</dd>
              </>
            ) : null}
            <dt className="font-semibold">Total</dt>
            <dd className="text-right font-semibold">{formatMoney(sale.total)}</dd>
          </dl>
          <div className="flex justify-end">
            <Button onClick={() => void print()} disabled={printing}>
              <Printer className="h-4 w-4" />
              Cetak Struk
            </Button>
          </div>
        </div>
      ) : null}
    </Dialog>
  );
}
