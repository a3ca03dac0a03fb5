import { lazy, Suspense, type ComponentType, type LazyExoticComponent } from "react";
import { Construction } from "lucide-react";
import { NAV_ITEMS, type NavPath } from "../lib/permissions";
import { screens } from "../pages/screens";
import { Card } from "./ui/Card";

const loaded = new Map<NavPath, LazyExoticComponent<ComponentType>>();

function Placeholder({ path }: { path: NavPath }) {
  const label = NAV_ITEMS.find((item) => item.path === path)?.label ?? path;
  return (
    <div className="p-6">
      <Card className="flex flex-col items-center gap-3 p-10 text-center text-gray-500 dark:text-gray-400">
        <Construction className="h-10 w-10" />
        <h1 className="text-lg font-semibold text-gray-800 dark:text-gray-100">{label}</h1>
        <p className="text-sm">Layar ini belum tersedia.</p>
      </Card>
    </div>
  );
}

const Loading = () => <div className="p-6 text-sm text-gray-500 dark:text-gray-400">Memuat...</div>;

/** The screen of one route, from its own chunk. */
export function Screen({ path }: { path: NavPath }) {
  const loader = screens[path];
  if (!loader) return <Placeholder path={path} />;
  let Component = loaded.get(path);
  if (!Component) {
    Component = lazy(loader);
    loaded.set(path, Component);
  }
  return (
    <Suspense fallback={<Loading />}>
      <Component />
    </Suspense>
  );
}
