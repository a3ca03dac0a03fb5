// The master data screen: customers, suppliers, product categories and unit presets, one tab
// each by permission, the active tab in the address (`?tab=`).
import { useEffect, useState } from "react";
import { useSearchParams } from "react-router";
import { Card } from "../../components/ui/Card";
import { Tabs } from "../../components/ListParts";
import { ErrorLine } from "../../components/useNotice";
import { usePermissions } from "../../lib/usePermissions";
import { CategoryTab } from "./CategoryTab";
import { CUSTOMERS, PartnerTab, SUPPLIERS } from "./PartnerTab";
import { chooseTab, MASTER_TABS, visibleTabs } from "./tabs";
import { UnitTab } from "./UnitTab";

export default function MasterScreen() {
  const { can } = usePermissions();
  const [params, setParams] = useSearchParams();
  const visible = visibleTabs(can);
  const { active, rewrite } = chooseTab(params.get("tab"), visible);
  // One error line for the dialogs and the unit form; it shows inside an open dialog, else here.
  const [error, setError] = useState("");
  const [dialogOpen, setDialogOpen] = useState(false);

  useEffect(() => {
    if (rewrite) setParams({ tab: rewrite }, { replace: true });
  }, [rewrite, setParams]);

  if (active === null) {
    return <div className="p-6 text-gray-600 dark:text-gray-400">Anda tidak memiliki akses ke Data Master.</div>;
  }

  const shared = { error, setError, onDialog: setDialogOpen };
  return (
    <div className="flex flex-col gap-4 p-6">
      <h1 className="text-2xl font-semibold">Data Master</h1>
      <Tabs
        items={MASTER_TABS.filter((t) => visible.includes(t.id)).map((t) => [t.id, t.label] as const)}
        active={active}
        onChange={(id) => {
          if (id !== active) setParams({ tab: id });
        }}
      />
      <Card className="p-4">
        {active === "pelanggan" ? <PartnerTab key="c" kind={CUSTOMERS} {...shared} /> : null}
        {active === "supplier" ? <PartnerTab key="s" kind={SUPPLIERS} {...shared} /> : null}
        {active === "kategori" ? <CategoryTab {...shared} /> : null}
        {active === "satuan" ? <UnitTab {...shared} /> : null}
      </Card>
      {!dialogOpen ? <ErrorLine text={error} /> : null}
    </div>
  );
}
