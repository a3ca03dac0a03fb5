// The screens, one line each. A screen is a folder here whose index.tsx default-exports its
// component, loaded as its own chunk the first time it is opened:
//   "/kasir": () => import("./kasir"),
// A screen without a loader shows a placeholder.
import type { ComponentType } from "react";
import type { NavPath } from "../lib/permissions";

export type ScreenLoader = () => Promise<{ default: ComponentType }>;

export const screens: Record<NavPath, ScreenLoader | null> = {
  "/kasir": () => import("./kasir"),
  "/penjualan": () => import("./penjualan"),
  "/produk": () => import("./produk"),
  "/master": () => import("./master"),
  "/piutang": () => import("./piutang"),
  "/hutang": () => import("./hutang"),
  "/pembelian": () => import("./pembelian"),
  "/laporan": null,
  "/pengeluaran": () => import("./pengeluaran"),
  "/pengaturan": null,
};
