import { describe, expect, it } from "vitest";
import {
  ALL_PERMISSIONS,
  canOpenRoute,
  defaultRolePermissions,
  hasPermission,
  homeRoute,
  navItemsFor,
  togglePermission,
} from "./permissions";

describe("hasPermission", () => {
  it.each([
    ["kasir", "products.write", null, false],
    ["manager", "products.write", null, true],
    ["kasir", "products.write", defaultRolePermissions(), false],
    ["manager", "products.write", defaultRolePermissions(), true],
    ["pembelian", "purchases.write", null, true],
    ["pembelian", "purchases.delete", null, false],
    // A role the server's matrix has no list for may do nothing.
    ["kasir", "sales.create", { manager: ["sales.create"] }, false],
    ["kasir", "sales.create", { kasir: ["sales.create"] }, true],
    ["gudang", "products.read", null, false],
    // The owner passes every check, even with an empty list.
    ["owner", "settings.write", { owner: [] }, true],
    ["owner", "anything.at-all", {}, true],
  ])("%s / %s with %j is %s", (role, permission, matrix, allowed) => {
    expect(hasPermission(role, permission, matrix)).toBe(allowed);
  });

  it("gives a fresh copy of the defaults each time", () => {
    const copy = defaultRolePermissions();
    copy.kasir.push("settings.write");
    expect(defaultRolePermissions().kasir).not.toContain("settings.write");
    expect(defaultRolePermissions().owner).toHaveLength(23);
    expect([defaultRolePermissions().manager.length, defaultRolePermissions().kasir.length]).toEqual([16, 7]);
    expect(new Set(ALL_PERMISSIONS).size).toBe(23);
  });
});

describe("canOpenRoute", () => {
  it.each([
    ["kasir", "/laporan", false],
    ["manager", "/laporan/penjualan", true],
    ["owner", "/laporan/laba-rugi", true],
    ["kasir", "/laporan/penjualan", false],
    ["pembelian", "/laporan/", false],
    ["manager", "/kasir", false],
    ["kasir", "/pengaturan", false],
    ["pembelian", "/supplier", true],
    ["kasir", "/pelanggan", true],
    ["pembelian", "/pelanggan", false],
    ["manager", "//produk/x", true],
    ["manager", "/", false],
    ["owner", "/", true],
    ["manager", "/tidak-ada", false],
    ["owner", "/tidak-ada", true],
  ])("%s at %s: %s", (role, path, allowed) => {
    expect(canOpenRoute(role, path)).toBe(allowed);
  });

  it.each([
    ["owner", "/kasir"],
    ["manager", "/laporan"],
    ["kasir", "/kasir"],
    ["pembelian", "/pembelian"],
    ["gudang", "/kasir"],
  ])("home of %s is %s and the role may open it", (role, home) => {
    expect(homeRoute(role)).toBe(home);
    if (role !== "gudang") expect(canOpenRoute(role, home)).toBe(true);
  });

  it("the menu of a role is the routes it may open, in menu order", () => {
    expect(navItemsFor("pembelian").map((i) => i.path)).toEqual(["/produk", "/master", "/hutang", "/pembelian"]);
    expect(navItemsFor("owner")).toHaveLength(10);
    expect(navItemsFor("gudang")).toEqual([]);
  });
});

describe("togglePermission", () => {
  const matrix = { kasir: ["sales.create", "sales.view"], manager: ["reports.read"] };

  it.each([
    ["adds at the end", "kasir", "pending.write", true, ["sales.create", "sales.view", "pending.write"]],
    ["keeps a list that has it", "kasir", "sales.view", true, ["sales.create", "sales.view"]],
    ["removes", "kasir", "sales.create", false, ["sales.view"]],
    ["keeps a list that lacks it", "kasir", "users.write", false, ["sales.create", "sales.view"]],
    ["starts a role without a list", "pembelian", "purchases.read", true, ["purchases.read"]],
  ])("%s", (_label, role, permission, on, list) => {
    const next = togglePermission(matrix, role, permission, on);
    expect(next[role]).toEqual(list);
    expect(next.manager).toEqual(["reports.read"]);
    expect(matrix.kasir).toEqual(["sales.create", "sales.view"]);
  });
});
