import { useEffect, useState } from "react";
import { NavLink, useLocation } from "react-router";
import {
  BarChart3,
  Banknote,
  CreditCard,
  Database,
  Package,
  PanelLeftClose,
  PanelLeftOpen,
  Receipt,
  Settings,
  ShoppingBag,
  ShoppingCart,
  Wallet,
  type LucideIcon,
} from "lucide-react";
import { navItemsFor, type NavPath } from "../lib/permissions";
import { useSession } from "../stores/session";
import { Button } from "./ui/Button";

export const SIDEBAR_COLLAPSED_KEY = "kelvarind_sidebar_collapsed";

const ICONS: Record<NavPath, LucideIcon> = {
  "/kasir": ShoppingCart,
  "/penjualan": Receipt,
  "/produk": Package,
  "/master": Database,
  "/piutang": Wallet,
  "/hutang": CreditCard,
  "/pembelian": ShoppingBag,
  "/laporan": BarChart3,
  "/pengeluaran": Banknote,
  "/pengaturan": Settings,
};

export function Sidebar({ role }: { role: string }) {
  const { pathname } = useLocation();
  const matrix = useSession((s) => s.rolePermissions);
  const [collapsed, setCollapsed] = useState(() => localStorage.getItem(SIDEBAR_COLLAPSED_KEY) === "1");
  useEffect(() => localStorage.setItem(SIDEBAR_COLLAPSED_KEY, collapsed ? "1" : "0"), [collapsed]);

  return (
    <aside
      className={`flex shrink-0 flex-col border-r border-gray-200 bg-white dark:border-gray-800 dark:bg-gray-900 ${collapsed ? "w-16" : "w-56"}`}
    >
      <div className="flex h-14 items-center justify-between border-b border-gray-200 px-3 dark:border-gray-800">
        {collapsed ? (
          <span title="Kelvarind" className="mx-auto text-xl font-bold text-teal-700">
            K
          </span>
        ) : (
          <>
            <div>
              <div className="font-bold text-teal-700">Kelvarind</div>
              <div className="text-xs text-gray-500 dark:text-gray-400">Sistem Kasir</div>
            </div>
            <Button variant="ghost" size="sm" title="Sembunyikan menu" onClick={() => setCollapsed(true)}>
              <PanelLeftClose className="h-4 w-4" />
            </Button>
          </>
        )}
      </div>
      <nav className="flex-1 space-y-1 overflow-y-auto p-2">
        {navItemsFor(role, matrix).map(({ path, label }) => {
          const Icon = ICONS[path];
          const active = pathname.startsWith(path);
          return (
            <NavLink
              key={path}
              to={path}
              title={collapsed ? label : undefined}
              aria-current={active ? "page" : undefined}
              className={`flex items-center gap-3 rounded-lg px-3 py-2 text-sm font-medium ${
                active
                  ? "bg-teal-50 text-teal-800 dark:bg-teal-950/50 dark:text-teal-200"
                  : "text-gray-700 hover:bg-gray-100 dark:text-gray-300 dark:hover:bg-gray-800"
              } ${collapsed ? "justify-center" : ""}`}
            >
              <Icon className="h-5 w-5 shrink-0" />
              {collapsed ? null : <span>{label}</span>}
            </NavLink>
          );
        })}
      </nav>
      {collapsed ? (
        <div className="border-t border-gray-200 p-2 dark:border-gray-800">
          <Button variant="ghost" size="sm" className="w-full" title="Tampilkan menu" onClick={() => setCollapsed(false)}>
            <PanelLeftOpen className="h-4 w-4" />
          </Button>
        </div>
      ) : null}
    </aside>
  );
}
