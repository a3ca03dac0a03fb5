// The purchases screen: the entry form with the purchase history, and the returns tab.
import { useMemo, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { api } from "../../api";
import { Tabs } from "../../components/ListParts";
import { useNotice } from "../../components/useNotice";
import { usePermissions } from "../../lib/usePermissions";
import { PURCHASE_RETURNS } from "../documents/returnKinds";
import { ReturnsTab } from "../documents/ReturnsTab";
import { Heading, NoticeCorner } from "../documents/ui";
import { EntryForm } from "./EntryForm";
import { History } from "./History";
import type { Goods, Supplier } from "./types";

type Tab = "entry" | "returns";

export default function PurchasesScreen() {
  const [tab, setTab] = useState<Tab>("entry");
  const [historyPage, setHistoryPage] = useState(1);
  const { notice, show } = useNotice(4000);
  // The matrix may open the screen to a reader: the entry form is for who may buy; a reader's
  // first tab is the history alone, and says so.
  const canBuy = usePermissions().can("purchases.write");

  const suppliers = useQuery({ queryKey: ["suppliers"], queryFn: () => api.getSuppliers<Supplier[]>() });
  const goods = useQuery({ queryKey: ["products", "barang", "purchase"], queryFn: () => api.getProducts<Goods[]>({ product_type: "barang" }) });
  const goodsList = useMemo(() => (Array.isArray(goods.data) ? goods.data : []), [goods.data]);
  const goodsById = useMemo(() => new Map(goodsList.map((g) => [g.id, g])), [goodsList]);
  const supplierList = suppliers.data ?? [];

  return (
    <div className="flex flex-col gap-4 p-6">
      <Heading>Pembelian</Heading>
      <Tabs
        items={[
          ["entry", canBuy ? "Input Pembelian" : "Riwayat Pembelian"],
          ["returns", "Retur Pembelian"],
        ]}
        active={tab}
        onChange={setTab}
      />
      {/* The form and the history keep their state while the returns tab, which starts afresh, is shown. */}
      <div hidden={tab !== "entry"} className="flex flex-col gap-6">
        {canBuy ? <EntryForm suppliers={supplierList} goods={goodsList} goodsById={goodsById} notify={show} onSaved={() => setHistoryPage(1)} /> : null}
        <History page={historyPage} onPage={setHistoryPage} suppliers={supplierList} goods={goodsList} notify={show} />
      </div>
      {tab === "returns" ? <ReturnsTab kind={PURCHASE_RETURNS} /> : null}
      <NoticeCorner notice={notice} />
    </div>
  );
}
