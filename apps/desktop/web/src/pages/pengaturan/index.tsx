// The settings screen: store and tax, payment methods, the receipt printer, the system panels
// (workbook, database backup, reset, LAN mode, appearance), users and role permissions. The
// open tab is page state; the "Toko" and "Printer" fields are one form, filled again from the
// settings after every save.
import { useEffect, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { api } from "../../api";
import { Tabs } from "../../components/ListParts";
import { listPrinters } from "../../lib/shell";
import { usePermissions } from "../../lib/usePermissions";
import { useSession } from "../../stores/session";
import { PermissionsTab } from "./PermissionsTab";
import { PrinterTab } from "./PrinterTab";
import { formFromSettings, type SettingsForm } from "./rules";
import { StoreTab } from "./StoreTab";
import { SystemTab } from "./SystemTab";
import { UsersTab } from "./UsersTab";

type TabId = "toko" | "printer" | "sistem" | "pengguna" | "hak-akses";

// Besides the owner, whoever the matrix gives `settings.write` sees the parts that permission
// opens on the server: payment methods, workbooks and backups, and the appearance.
const OTHERS_TABS: readonly TabId[] = ["toko", "sistem"];

const TABS: readonly (readonly [TabId, string])[] = [
  ["toko", "Toko"],
  ["printer", "Printer"],
  ["sistem", "Sistem"],
  ["pengguna", "Pengguna"],
  ["hak-akses", "Hak Akses"],
];

export interface FormProps {
  form: SettingsForm;
  change: (fields: Partial<SettingsForm>) => void;
}

export default function SettingsScreen() {
  const owner = usePermissions().role === "owner";
  const tabs = owner ? TABS : TABS.filter(([id]) => OTHERS_TABS.includes(id));
  const [tab, setTab] = useState<TabId>("toko");
  const settings = useSession((s) => s.settings);
  const [form, setForm] = useState(() => formFromSettings(settings));
  useEffect(() => setForm(formFromSettings(settings)), [settings]);
  const change = (fields: Partial<SettingsForm>) => setForm((f) => ({ ...f, ...fields }));

  const [printers, setPrinters] = useState<string[]>([]);
  useEffect(() => {
    let live = true;
    listPrinters()
      .then((names) => live && setPrinters(Array.isArray(names) ? names : []))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);
  // Asked when the page opens, whichever tab shows them.
  useQuery({ queryKey: ["users"], queryFn: () => api.getUsers(), enabled: owner });
  useQuery({ queryKey: ["local-ips"], queryFn: () => api.getLocalIps() });

  return (
    <div className="flex flex-col gap-4 p-6">
      <h1 className="text-2xl font-semibold">Pengaturan</h1>
      <Tabs items={tabs} active={tab} onChange={setTab} />
      {tab === "toko" ? <StoreTab form={form} change={change} owner={owner} /> : null}
      {tab === "printer" && owner ? <PrinterTab form={form} change={change} printers={printers} /> : null}
      {tab === "sistem" ? <SystemTab /> : null}
      {tab === "pengguna" && owner ? <UsersTab /> : null}
      {tab === "hak-akses" && owner ? <PermissionsTab /> : null}
    </div>
  );
}
