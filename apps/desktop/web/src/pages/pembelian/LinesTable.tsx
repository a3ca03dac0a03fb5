// The lines of a purchase being entered or changed: quantity, unit, cost and subtotal.
import { X } from "lucide-react";
import { SELECT_CLASS, ListTable } from "../../components/ListParts";
import { NumberInput } from "../../components/NumberInput";
import { Button } from "../../components/ui/Button";
import { formatMoney } from "../../lib/format";
import { namedUnits } from "../../lib/pricing";
import { NumberText, ROW, TD } from "../documents/ui";
import { defaultCost, lineTotal, readQty, type PurchaseLine } from "./lines";
import type { Goods } from "./types";

export interface LinesTableProps {
  lines: PurchaseLine[];
  goods: ReadonlyMap<string, Goods>;
  onChange: (lines: PurchaseLine[]) => void;
  empty: string;
}


export function LinesTable({ lines, goods, onChange, empty }: LinesTableProps) {
  const change = (key: string, patch: Partial<PurchaseLine>) => onChange(lines.map((l) => (l.key === key ? { ...l, ...patch } : l)));
  return (
    <ListTable headers={["Produk", "Qty", "Satuan", "Harga", "Subtotal", ""]} loading={false} empty={lines.length ? null : empty}>
      {lines.map((l) => {
        const product = goods.get(l.product_id);
        const units = product ? namedUnits(product) : [];
        return (
          <tr key={l.key} className={ROW} data-testid="purchase-line">
            <td className={`${TD} font-medium`}>{l.product_name}</td>
            <td className={`${TD} w-24`}>
              <NumberText min={1} aria-label={`Qty ${l.product_name}`} value={l.qty} read={readQty} onValue={(qty) => change(l.key, { qty })} />
            </td>
            <td className={TD}>
              {product && units.length > 1 ? (
                <select
                  className={SELECT_CLASS}
                  aria-label={`Satuan ${l.product_name}`}
                  value={l.unit_id}
                  onChange={(e) => {
                    const unit = units.find((u) => u.id === e.target.value);
                    if (unit) change(l.key, { unit_id: unit.id, unit_name: unit.unit_name, unit_cost: defaultCost(product, unit) });
                  }}
                >
                  {units.map((u) => (
                    <option key={u.id} value={u.id}>
                      {u.unit_name}
                    </option>
                  ))}
                </select>
              ) : (
                l.unit_name
              )}
            </td>
            <td className={`${TD} w-36`}>
              <NumberInput min={0} aria-label={`Harga ${l.product_name}`} value={l.unit_cost} onChange={(v) => change(l.key, { unit_cost: Math.max(0, v ?? 0) })} />
            </td>
            <td className={TD}>{formatMoney(lineTotal(l))}</td>
            <td className={TD}>
              <Button variant="ghost" size="sm" aria-label={`Hapus ${l.product_name}`} onClick={() => onChange(lines.filter((x) => x.key !== l.key))}>
                <X className="h-4 w-4" />
              </Button>
            </td>
          </tr>
        );
      })}
    </ListTable>
  );
}
