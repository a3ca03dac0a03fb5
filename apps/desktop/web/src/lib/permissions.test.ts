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
  // With the default matrix (null until the server's arrives).
  it.each([
    ["kasir", "/laporan", false],
    ["manager", "/laporan/penjualan", true],
    ["owner", "/laporan/laba-rugi", true],
    ["kasir", "/laporan/penjualan", false],
    ["pembelian", "/laporan/", false],
    ["manager", "/kasir", false],
    ["kasir", "/pengaturan", false],
    ["manager", "/pengaturan", false],
    ["pembelian", "/supplier", true],
    ["kasir", "/pelanggan", true],
    ["pembelian", "/pelanggan", false],
    ["pembelian", "/master", true],
    ["manager", "//produk/x", true],
    // The default manager reads purchases on the server, so the screen opens.
    ["manager", "/pembelian", true],
    ["kasir", "/hutang", false],
    ["manager", "/", false],
    ["owner", "/", true],
    ["manager", "/tidak-ada", false],
    ["owner", "/tidak-ada", true],
  ])("%s at %s: %s", (role, path, allowed) => {
    expect(canOpenRoute(role, path, null)).toBe(allowed);
  });

  it("follows the matrix the server answers, entry by entry", () => {
    const matrix = defaultRolePermissions();
    matrix.kasir.push("reports.read");
    expect(canOpenRoute("kasir", "/laporan/penjualan", matrix)).toBe(true);
    expect(navItemsFor("kasir", matrix).map((i) => i.path)).toEqual(["/kasir", "/penjualan", "/produk", "/master", "/piutang", "/laporan"]);
    // Unticked: the screen closes, and the master screen stays while one of its tabs is allowed.
    matrix.manager = matrix.manager.filter((p) => p !== "reports.read" && p !== "customers.read" && p !== "products.read");
    expect(canOpenRoute("manager", "/laporan", matrix)).toBe(false);
    expect(canOpenRoute("manager", "/master", matrix)).toBe(true);
    matrix.manager = matrix.manager.filter((p) => p !== "suppliers.read");
    expect(canOpenRoute("manager", "/master", matrix)).toBe(false);
    // The owner opens everything whatever the matrix says.
    expect(navItemsFor("owner", {})).toHaveLength(10);
  });

  it.each([
    ["owner", null, "/kasir"],
    ["manager", null, "/laporan"],
    ["kasir", null, "/kasir"],
    ["pembelian", null, "/pembelian"],
    ["gudang", null, "/kasir"],
    // A role whose home is closed goes to its first menu entry; with none it keeps its home.
    ["manager", { manager: ["sales.view"] }, "/penjualan"],
    ["kasir", { kasir: [] }, "/kasir"],
  ])("home of %s with %j is %s", (role, matrix, home) => {
    expect(homeRoute(role, matrix)).toBe(home);
  });

  it("the menu of a role is the routes it may open, in menu order", () => {
    expect(navItemsFor("pembelian", null).map((i) => i.path)).toEqual(["/produk", "/master", "/hutang", "/pembelian"]);
    expect(navItemsFor("owner", null)).toHaveLength(10);
    expect(navItemsFor("gudang", null)).toEqual([]);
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
