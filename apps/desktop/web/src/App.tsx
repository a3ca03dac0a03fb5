// The application root: the query cache, the router, then start-up (API address, session
// restore, settings) before the wizard or the routes show.
import { useEffect, useState } from "react";
import { QueryClientProvider } from "@tanstack/react-query";
import { BrowserRouter, Navigate, Route, Routes } from "react-router";
import { setBaseUrl } from "./api";
import { resolveApiBaseUrl } from "./api/baseUrl";
import { AppLayout } from "./components/AppLayout";
import { LoginPage } from "./components/LoginPage";
import { Screen } from "./components/Screen";
import { SETUP_COMPLETE_KEY, SetupWizard } from "./components/SetupWizard";
import { removeStaticSplash, Splash } from "./components/Splash";
import { homeRoute, NAV_ITEMS } from "./lib/permissions";
import { queryClient } from "./lib/queryClient";
import { useSession } from "./stores/session";

function HomeRedirect() {
  const user = useSession((s) => s.user);
  const matrix = useSession((s) => s.rolePermissions);
  return <Navigate to={user ? homeRoute(user.role, matrix) : "/login"} replace />;
}

function LoginRoute() {
  const user = useSession((s) => s.user);
  const matrix = useSession((s) => s.rolePermissions);
  return user ? <Navigate to={homeRoute(user.role, matrix)} replace /> : <LoginPage />;
}

function AppRoutes() {
  return (
    <Routes>
      <Route path="/login" element={<LoginRoute />} />
      <Route element={<AppLayout />}>
        {NAV_ITEMS.map(({ path }) => (
          <Route key={path} path={path} element={<Screen path={path} />} />
        ))}
        <Route path="/laporan/:reportId" element={<Screen path="/laporan" />} />
        <Route path="/pelanggan" element={<Navigate to="/master?tab=pelanggan" replace />} />
        <Route path="/supplier" element={<Navigate to="/master?tab=supplier" replace />} />
      </Route>
      <Route path="*" element={<HomeRedirect />} />
    </Routes>
  );
}

function Root() {
  const [apiReady, setApiReady] = useState(false);
  const userId = useSession((s) => s.user?.id ?? null);
  const isRestoring = useSession((s) => s.isRestoring);

  useEffect(() => {
    void resolveApiBaseUrl().then((url) => {
      setBaseUrl(url);
      setApiReady(true);
    });
  }, []);
  useEffect(() => {
    if (apiReady) void useSession.getState().restoreSession();
  }, [apiReady]);
  // Once the address is known and the stored session checked: whenever a user is set.
  useEffect(() => {
    if (apiReady && !isRestoring && userId) void useSession.getState().loadSettings();
  }, [apiReady, isRestoring, userId]);
  // Answers cached for one user are not shown to the next.
  useEffect(() => {
    if (!userId) queryClient.clear();
  }, [userId]);
  useEffect(() => {
    if (apiReady && !isRestoring) removeStaticSplash();
  }, [apiReady, isRestoring]);

  if (!apiReady || isRestoring) return <Splash />;
  if (localStorage.getItem(SETUP_COMPLETE_KEY) === "1") return <AppRoutes />;
  return <SetupWizard />;
}

export function App() {
  return (
    <QueryClientProvider client={queryClient}>
      <BrowserRouter>
        <Root />
      </BrowserRouter>
    </QueryClientProvider>
  );
}
