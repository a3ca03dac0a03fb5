import { expect, it } from "vitest";
import { defaultRolePermissions, hasPermission } from "../../lib/permissions";
import { chooseTab, termsDays, visibleTabs } from "./tabs";

const canFor = (role: string) => (p: string) => hasPermission(role, p, defaultRolePermissions());

it.each([
  ["kasir", "supplier", ["pelanggan", "kategori", "satuan"], "pelanggan", "pelanggan"],
  ["kasir", "satuan", ["pelanggan", "kategori", "satuan"], "satuan", null],
  ["owner", "supplier", ["pelanggan", "supplier", "kategori", "satuan"], "supplier", null],
  ["owner", null, ["pelanggan", "supplier", "kategori", "satuan"], "pelanggan", "pelanggan"],
  ["pembelian", "pelanggan", ["supplier", "kategori", "satuan"], "supplier", "supplier"],
  ["manager", "bogus", ["pelanggan", "supplier", "kategori", "satuan"], "pelanggan", "pelanggan"],
])("%s at ?tab=%s sees %j on %s (address rewritten to %s)", (role, param, tabs, active, rewrite) => {
  const visible = visibleTabs(canFor(role));
  expect(visible).toEqual(tabs);
  expect(chooseTab(param, visible)).toEqual({ active, rewrite });
});

it("a user without any of the permissions sees no tab", () => {
  expect(chooseTab("pelanggan", visibleTabs(() => false))).toEqual({ active: null, rewrite: null });
});

it.each([
  ["7", 7],
  ["", 0],
  ["0", 0],
  ["7.5", null],
  ["abc", null],
])("terms %j are %j days", (text, days) => {
  expect(termsDays(text)).toBe(days);
});
