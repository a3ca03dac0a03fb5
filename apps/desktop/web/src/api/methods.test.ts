import { afterEach, describe, expect, it, vi } from "vitest";
import { setBaseUrl } from "./client";
import { api, IDS_PER_REQUEST } from "./methods";
import { adjustmentQuery, expenseQuery, normalizePage, objectQuery, reportQuery } from "./query";
import { stubFetch } from "./testing";

afterEach(() => vi.unstubAllGlobals());

const B = "http://127.0.0.1:4789";

// The methods whose path, query, encoding or body follow a rule of their own.
const CASES: [string, () => Promise<unknown>, string, string, unknown?, RequestCache?][] = [
  ["login wraps its body", () => api.login("kasir1", "rahasia"), "POST", "/auth/login", { username: "kasir1", password: "rahasia" }],
  ["changePassword", () => api.changePassword("a", "b"), "POST", "/auth/change-password", { current_password: "a", new_password: "b" }],
  ["updateRolePermissions", () => api.updateRolePermissions({ kasir: [] }), "PUT", "/role-permissions", { permissions: { kasir: [] } }],
  ["getProductsPage({}) keeps a lone ?", () => api.getProductsPage({}), "GET", "/products?"],
  ["getProducts without a query", () => api.getProducts(), "GET", "/products"],
  ["getProductsPage in key order", () => api.getProductsPage({ search: "kopi susu", page: 2, active: true }), "GET", "/products?search=kopi+susu&page=2&active=true"],
  ["deleteProductUnit", () => api.deleteProductUnit("p1", "u1"), "DELETE", "/products/p1/units/u1"],
  ["uploadProductImage", () => api.uploadProductImage("p1", "QUJD"), "POST", "/products/p1/image", { data: "QUJD" }],
  ["getCustomers with a search", () => api.getCustomers("Bu Sri & anak"), "GET", "/customers?search=Bu%20Sri%20%26%20anak"],
  ["getCustomers without one", () => api.getCustomers(""), "GET", "/customers"],
  ["getSale is encoded and not cached", () => api.getSale("a/b"), "GET", "/sales/a%2Fb", undefined, "no-store"],
  ["updateSale is encoded and not cached", () => api.updateSale("a b", { discount: 0 }), "PUT", "/sales/a%20b", { discount: 0 }, "no-store"],
  ["deleteSale is not encoded", () => api.deleteSale("a b"), "DELETE", "/sales/a b"],
  ["createSaleReturn is encoded", () => api.createSaleReturn("s?1", { items: [] }), "POST", "/sales/s%3F1/returns", { items: [] }],
  ["getPurchase is not encoded", () => api.getPurchase("a b"), "GET", "/purchases/a b"],
  ["deletePurchase is encoded", () => api.deletePurchase("a b"), "DELETE", "/purchases/a%20b"],
  ["updatePayablePayment is encoded", () => api.updatePayablePayment("x#1", { amount: 5 }), "PUT", "/payable-payments/x%231", { amount: 5 }],
  ["getReceivables with an empty search", () => api.getReceivables(""), "GET", "/receivables"],
  ["browsePayablePayments with a search", () => api.browsePayablePayments("BL-1"), "GET", "/payable-payments?search=BL-1"],
  ["getDashboard takes no query", () => api.getDashboard(), "GET", "/reports/dashboard"],
  ["a report leaves out page 0 and an empty search", () => api.getSalesReport({ date_from: "2024-05-01", date_to: "2024-05-31", page: 0, limit: 25, search: "" }), "GET", "/reports/sales?date_from=2024-05-01&date_to=2024-05-31&limit=25"],
  ["the stock report adds its flag", () => api.getStockReport({ search: "gula", low_stock_only: true }), "GET", "/reports/stock?search=gula&low_stock_only=true"],
  ["the stock report without it", () => api.getStockReport(), "GET", "/reports/stock"],
  ["sales by payment method", () => api.getSalesByPaymentMethodReport({ page: 1, payment_method: "qris" }), "GET", "/reports/sales-by-payment-method?page=1&payment_method=qris"],
  ["active payment methods", () => api.getPaymentMethods(true), "GET", "/payment-methods?active_only=true"],
  ["all payment methods", () => api.getPaymentMethods(), "GET", "/payment-methods"],
  ["expenses in their key order", () => api.getExpenses({ limit: 25, category_id: "c1", date_to: "2024-06-30" }), "GET", "/expenses?date_to=2024-06-30&category_id=c1&limit=25"],
  ["stock adjustments in their key order", () => api.getStockAdjustments({ page: 2, search: "rusak", date_from: "2024-06-01" }), "GET", "/stock-adjustments?date_from=2024-06-01&search=rusak&page=2"],
  ["the usage estimate always sends both", () => api.estimateStockUsageCost("p1", 0), "GET", "/stock-usages/estimate?product_id=p1&qty_base=0"],
  ["openShift", () => api.openShift(50000), "POST", "/shifts/open", { opening_balance: 50000 }],
  ["closeShift", () => api.closeShift(0), "POST", "/shifts/close", { closing_balance: 0 }],
  ["restoreDatabaseBackup", () => api.restoreDatabaseBackup("UEs="), "POST", "/database/restore", { data_base64: "UEs=" }],
  ["clearDatabase", () => api.clearDatabase("pw"), "POST", "/database/reset", { password: "pw" }],
  ["deactivateCategory", () => api.deactivateCategory("c1"), "POST", "/categories/c1/deactivate"],
  ["restorePending", () => api.restorePending("k1"), "POST", "/pending-sales/k1/restore"],
];

describe("API methods", () => {
  it.each(CASES)("%s", async (_label, call, method, path, body, cache) => {
    setBaseUrl(B);
    const sent = stubFetch(() => Response.json([]));
    await call();
    expect(sent).toHaveLength(1);
    expect(sent[0]).toMatchObject({ method, url: B + path, body, cache });
  });
});

describe("the till's calls", () => {
  it("a sale carries its cart's key, the same on every send", async () => {
    setBaseUrl(B);
    const sent = stubFetch(() => Response.json({ id: "s1" }));
    await api.createSale({ items: [] }, "k-1");
    await api.createSale({ items: [] }, "k-1");
    expect(sent.map((s) => [s.method, s.url, s.headers["Idempotency-Key"]])).toEqual([
      ["POST", B + "/sales", "k-1"],
      ["POST", B + "/sales", "k-1"],
    ]);
  });

  it("products by id come in pages that fit a request line, whatever their number", async () => {
    setBaseUrl(B);
    const ids = Array.from({ length: 2 * IDS_PER_REQUEST + 43 }, (_, i) => `00000000-0000-4000-8000-${String(i).padStart(12, "0")}`);
    const sent = stubFetch((url) => Response.json((new URL(url).searchParams.get("ids") ?? "").split(",").map((id) => ({ id }))));
    const products = await api.getProductsByIds<{ id: string }>(ids);
    expect(products.map((p) => p.id)).toEqual(ids);
    expect(sent).toHaveLength(3);
    // The server takes a request head of up to 16 KiB.
    expect(Math.max(...sent.map((s) => s.url.length))).toBeLessThan(10_000);
  });
});

describe("page normaliser", () => {
  const sixty = Array.from({ length: 60 }, (_, i) => ({ id: i + 1 }));

  it("pages a plain array of 60 sales", async () => {
    const sent = stubFetch(() => Response.json(sixty));
    const page = await api.getSalesPage({ page: 2, limit: 25 });
    expect(sent[0].url).toMatch(/\/sales\?page=2&limit=25$/);
    expect(page.items.map((s) => (s as { id: number }).id)).toEqual(sixty.slice(25, 50).map((s) => s.id));
    expect([page.total, page.page, page.limit]).toEqual([60, 2, 25]);
  });

  it.each([
    ["a page object", { items: [1, 2], total: 40, page: 3, limit: 2 }, "1", "25", { items: [1, 2], total: 40, page: 3, limit: 2 }],
    ["an object without total", { items: [1, 2] }, "2", "10", { items: [1, 2], total: 2, page: 2, limit: 10 }],
    ["an object without items", {}, undefined, undefined, { items: [], total: 0, page: 1, limit: 25 }],
    ["null", null, 1, 25, { items: [], total: 0, page: 1, limit: 25 }],
    ["the last, short page of an array", [1, 2, 3], 2, 2, { items: [3], total: 3, page: 2, limit: 2 }],
  ])("normalises %s", (_label, reply, page, limit, expected) => {
    expect(normalizePage(reply, page, limit)).toEqual(expected);
  });
});

describe("query strings", () => {
  it.each([
    [objectQuery(undefined), ""],
    [objectQuery({}), "?"],
    [objectQuery({ b: 1, a: "x y" }), "?b=1&a=x+y"],
    [reportQuery({}), ""],
    [reportQuery({ search: "a", date_from: "2024-01-01" }), "?date_from=2024-01-01&search=a"],
    [adjustmentQuery({ limit: 5, search: "s", date_to: "2024-01-31" }), "?date_to=2024-01-31&search=s&limit=5"],
    [expenseQuery({ page: 0, category_id: "" }), ""],
  ])("%j is %j", (query, expected) => {
    expect(query).toBe(expected);
  });
});
