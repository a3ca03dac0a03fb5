// Which tabs of the master data screen a user sees, and which one the address opens.

export const MASTER_TABS = [
  { id: "pelanggan", label: "Pelanggan", permission: "customers.read" },
  { id: "supplier", label: "Supplier", permission: "suppliers.read" },
  { id: "kategori", label: "Kategori", permission: "products.read" },
  { id: "satuan", label: "Satuan", permission: "products.read" },
] as const;

export type MasterTab = (typeof MASTER_TABS)[number]["id"];

export const visibleTabs = (can: (permission: string) => boolean): MasterTab[] =>
  MASTER_TABS.filter((t) => can(t.permission)).map((t) => t.id);

/**
 * The tab named by the address when the user sees it, else the first visible one, which the
 * address is then rewritten to (`rewrite`). Null when the user sees no tab.
 */
export function chooseTab(param: string | null, visible: MasterTab[]): { active: MasterTab | null; rewrite: MasterTab | null } {
  if (visible.length === 0) return { active: null, rewrite: null };
  const named = visible.find((t) => t === param);
  return named ? { active: named, rewrite: null } : { active: visible[0], rewrite: visible[0] };
}

/** "Terms pembayaran (hari)": whole days only; null for a fraction or what is not a number. */
export function termsDays(text: string): number | null {
  if (text.trim() === "") return 0;
  const n = Number(text);
  return Number.isInteger(n) ? n : null;
}
