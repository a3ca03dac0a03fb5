import { Navigate, Outlet, useLocation } from "react-router";
import { canOpenRoute, homeRoute } from "../lib/permissions";
import { useSession } from "../stores/session";
import { Header } from "./Header";
import { Sidebar } from "./Sidebar";

/** The frame around every screen: the login guard and the route check come first. */
export function AppLayout() {
  const user = useSession((s) => s.user);
  const { pathname } = useLocation();
  if (!user) return <Navigate to="/login" replace />;
  if (!canOpenRoute(user.role, pathname)) return <Navigate to={homeRoute(user.role)} replace />;
  return (
    <div className="flex h-screen bg-gray-50 text-gray-900 dark:bg-gray-950 dark:text-gray-100">
      <Sidebar role={user.role} />
      <div className="flex min-w-0 flex-1 flex-col">
        <Header />
        <main className="min-h-0 flex-1 overflow-auto">
          <Outlet />
        </main>
      </div>
    </div>
  );
}
