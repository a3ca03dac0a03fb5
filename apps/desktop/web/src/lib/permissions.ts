// Roles, permissions and which screens each role opens. The server checks every route itself;
// the matrix it answers decides what the user is shown.
import type { RolePermissions } from "../api/types";

export const ROLES = [
  { id: "owner", label: "Pemilik", home: "/kasir" },
  { id: "manager", label: "Manajer", home: "/laporan" },
  { id: "kasir", label: "Kasir", home: "/kasir" },
  { id: "pembelian", label: "Pembelian", home: "/pembelian" },
] as const;

/** The roles whose permissions the owner edits. */
export const EDITABLE_ROLES = ["manager", "kasir", "pembelian"] as const;

export const roleLabel = (role: string | null | undefined): string =>
  ROLES.find((r) => r.id === role)?.label ?? role ?? "";

export const PERMISSION_GROUPS = [
  {
    label: "Penjualan",
    permissions: [
      { id: "sales.create", label: "Buat transaksi penjualan" },
      { id: "sales.view", label: "Lihat daftar penjualan" },
      { id: "sales.delete", label: "Hapus / edit penjualan" },
      { id: "pending.write", label: "Pending sale" },
    ],
  },
  {
    label: "Produk & Master",
    permissions: [
      { id: "products.read", label: "Lihat produk" },
      { id: "products.write", label: "Kelola produk" },
      { id: "categories.write", label: "Kelola kategori" },
      { id: "customers.read", label: "Lihat pelanggan" },
      { id: "customers.write", label: "Kelola pelanggan" },
      { id: "suppliers.read", label: "Lihat supplier" },
      { id: "suppliers.write", label: "Kelola supplier" },
    ],
  },
  {
    label: "Pembelian & Hutang",
    permissions: [
      { id: "purchases.read", label: "Lihat pembelian" },
      { id: "purchases.write", label: "Input / edit pembelian" },
      { id: "purchases.delete", label: "Hapus pembelian" },
      { id: "payables.read", label: "Lihat hutang" },
      { id: "payables.write", label: "Pelunasan hutang" },
    ],
  },
  {
    label: "Piutang & Laporan",
    permissions: [
      { id: "receivables.read", label: "Lihat piutang" },
      { id: "receivables.write", label: "Pelunasan piutang" },
      { id: "reports.read", label: "Lihat laporan" },
      { id: "expenses.read", label: "Lihat pengeluaran" },
      { id: "expenses.write", label: "Kelola pengeluaran" },
    ],
  },
  {
    label: "Sistem",
    permissions: [
      { id: "settings.write", label: "Pengaturan aplikasi" },
      { id: "users.write", label: "Kelola user" },
    ],
  },
] as const;

export type Permission = (typeof PERMISSION_GROUPS)[number]["permissions"][number]["id"];

export const ALL_PERMISSIONS: Permission[] = PERMISSION_GROUPS.flatMap((g) => g.permissions.map((p) => p.id));

const DEFAULTS: Record<string, readonly Permission[]> = {
  owner: ALL_PERMISSIONS,
  manager: [
    "sales.view",
    "sales.delete",
    "products.read",
    "products.write",
    "categories.write",
    "customers.read",
    "customers.write",
    "suppliers.read",
    "purchases.read",
    "receivables.read",
    "receivables.write",
    "payables.read",
    "reports.read",
    "expenses.read",
    "expenses.write",
    "pending.write",
  ],
  kasir: ["sales.create", "sales.view", "sales.delete", "products.read", "customers.read", "receivables.read", "pending.write"],
  pembelian: [
    "products.read",
    "suppliers.read",
    "suppliers.write",
    "purchases.read",
    "purchases.write",
    "payables.read",
    "payables.write",
  ],
};

/** A fresh copy each call, so a caller may change it. */
export function defaultRolePermissions(): RolePermissions {
  return Object.fromEntries(Object.entries(DEFAULTS).map(([role, list]) => [role, [...list]]));
}

export function hasPermission(role: string, permission: string, matrix: RolePermissions | null | undefined): boolean {
  if (role === "owner") return true;
  const list = (matrix ?? DEFAULTS)[role];
  return Array.isArray(list) && list.includes(permission);
}

// Each screen opens by the permission of what it reads, as the server checks it: the matrix
// the owner edits opens and closes screens too. The settings screen's store, user and matrix
// routes are the owner's on the server; `settings.write` opens the rest of it.
const ROUTE_PERMISSIONS: Record<string, readonly Permission[]> = {
  "/kasir": ["sales.create"],
  "/penjualan": ["sales.view"],
  "/produk": ["products.read"],
  "/master": ["customers.read", "suppliers.read", "products.read"],
  "/pelanggan": ["customers.read"],
  "/supplier": ["suppliers.read"],
  "/piutang": ["receivables.read"],
  "/hutang": ["payables.read"],
  "/pembelian": ["purchases.read"],
  "/laporan": ["reports.read"],
  "/pengeluaran": ["expenses.read"],
  "/pengaturan": ["settings.write"],
};

/** By the path's first segment, with any of its permissions; anything else is the owner's alone. */
export function canOpenRoute(role: string, path: string, matrix: RolePermissions | null | undefined): boolean {
  const first = "/" + (path.split("/").find((s) => s !== "") ?? "");
  const needs = ROUTE_PERMISSIONS[first];
  return needs ? needs.some((p) => hasPermission(role, p, matrix)) : role === "owner";
}

export const NAV_ITEMS = [
  { path: "/kasir", label: "Kasir" },
  { path: "/penjualan", label: "Penjualan" },
  { path: "/produk", label: "Produk" },
  { path: "/master", label: "Data Master" },
  { path: "/piutang", label: "Piutang" },
  { path: "/hutang", label: "Hutang" },
  { path: "/pembelian", label: "Pembelian" },
  { path: "/laporan", label: "Laporan" },
  { path: "/pengeluaran", label: "Pengeluaran" },
  { path: "/pengaturan", label: "Pengaturan" },
] as const;

export type NavPath = (typeof NAV_ITEMS)[number]["path"];

export const navItemsFor = (role: string, matrix: RolePermissions | null | undefined) =>
  NAV_ITEMS.filter((item) => canOpenRoute(role, item.path, matrix));

/**
 * The role's own home when it may open it, else its first menu entry; a role that may open
 * nothing keeps its own home, where the frame says so.
 */
export function homeRoute(role: string | null | undefined, matrix: RolePermissions | null | undefined): string {
  const own = ROLES.find((r) => r.id === role)?.home ?? "/kasir";
  if (!role || canOpenRoute(role, own, matrix)) return own;
  return navItemsFor(role, matrix)[0]?.path ?? own;
}

/** A copy of the matrix with one permission of one role switched; the given matrix stays. */
export function togglePermission(matrix: RolePermissions, role: string, permission: string, on: boolean): RolePermissions {
  const previous = [...new Set(matrix[role] ?? [])];
  const next = on
    ? previous.includes(permission)
      ? previous
      : [...previous, permission]
    : previous.filter((p) => p !== permission);
  return { ...matrix, [role]: next };
}
