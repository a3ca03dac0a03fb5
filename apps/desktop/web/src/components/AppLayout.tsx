import { Navigate, Outlet, useLocation } from "react-router";
import { canOpenRoute, homeRoute } from "../lib/permissions";
import { useSession } from "../stores/session";
import { Header } from "./Header";
import { KeptSalesNote } from "./KeptSalesNote";
import { Sidebar } from "./Sidebar";
import { StorageAlert } from "./StorageAlert";

/** The frame around every screen: the login guard and the route check come first. */
export function AppLayout() {
  const user = useSession((s) => s.user);
  const matrix = useSession((s) => s.rolePermissions);
  const { pathname } = useLocation();
  if (!user) return <Navigate to="/login" replace />;
  const allowed = canOpenRoute(user.role, pathname, matrix);
  const home = homeRoute(user.role, matrix);
  if (!allowed && canOpenRoute(user.role, home, matrix)) return <Navigate to={home} replace />;
  return (
    <div className="flex h-screen bg-gray-50 text-gray-900 dark:bg-gray-950 dark:text-gray-100">
      <Sidebar role={user.role} />
      <div className="flex min-w-0 flex-1 flex-col">
        <Header />
        <StorageAlert />
        <KeptSalesNote />
        <main className="min-h-0 flex-1 overflow-auto">
          {allowed ? <Outlet /> : <p className="p-6 text-gray-600 dark:text-gray-400">Akun ini belum mendapat akses ke menu mana pun. Hubungi pemilik toko.</p>}
        </main>
      </div>
    </div>
  );
}
