// One method per API route. Reply shapes the frame does not read are the caller's type
// parameter (`api.getSale<SaleDetail>(id)`).
import { request } from "./client";
import {
  adjustmentQuery,
  expenseQuery,
  normalizePage,
  objectQuery,
  reportPairs,
  reportQuery,
  searchQuery,
  withPairs,
  type AdjustmentParams,
  type ExpenseParams,
  type Page,
  type QueryObject,
  type ReportParams,
} from "./query";
import type { Body, LoginReply, RolePermissions, Settings, SetupBody, Success, User } from "./types";

const enc = encodeURIComponent;
const get = <T>(path: string, init?: RequestInit) => request<T>(path, init);
const send = <T>(method: string, path: string, body?: unknown, init?: RequestInit) =>
  request<T>(path, { ...init, method, body: body === undefined ? undefined : JSON.stringify(body) });
const post = <T>(path: string, body?: unknown) => send<T>("POST", path, body);
const put = <T>(path: string, body?: unknown) => send<T>("PUT", path, body);
const del = <T>(path: string) => send<T>("DELETE", path);
const noStore: RequestInit = { cache: "no-store" };

/** Ids per GET /products?ids=: a page's request line stays far inside the server's 16 KiB head. */
export const IDS_PER_REQUEST = 200;

// The products of any number of ids: pages of IDS_PER_REQUEST asked at once, answers in order.
async function productsByIds<T>(ids: string[], init?: RequestInit): Promise<T[]> {
  const pages: string[][] = [];
  for (let i = 0; i < ids.length; i += IDS_PER_REQUEST) pages.push(ids.slice(i, i + IDS_PER_REQUEST));
  const replies = await Promise.all(pages.map((page) => get<unknown>("/products" + objectQuery({ ids: page.join(",") }), init)));
  return replies.flatMap((reply) => (Array.isArray(reply) ? (reply as T[]) : []));
}

const paged = async <T>(path: string, query?: QueryObject, init?: RequestInit) =>
  normalizePage<T>(await get<unknown>(path + objectQuery(query), init), query?.page, query?.limit);

export interface StockReportParams extends ReportParams {
  low_stock_only?: boolean;
}
export interface PaymentMethodReportParams extends ReportParams {
  payment_method?: string;
}

const report =
  (path: string) =>
  <T = unknown>(params?: ReportParams) =>
    get<T>(`/reports/${path}${reportQuery(params)}`);

export const api = {
  // Auth, settings and system
  health: (init?: RequestInit) => get<{ status: string; message?: string }>("/health", init),
  login: (username: string, password: string) => post<LoginReply>("/auth/login", { username, password }),
  me: () => get<User>("/auth/me"),
  changePassword: (current_password: string, new_password: string) =>
    post<Success>("/auth/change-password", { current_password, new_password }),
  getRolePermissions: () => get<RolePermissions>("/role-permissions"),
  updateRolePermissions: (permissions: RolePermissions) => put<Success>("/role-permissions", { permissions }),
  getSettings: () => get<Settings>("/settings"),
  updateSettings: (body: Partial<Settings>) => put<Success>("/settings", body),
  setup: (body: SetupBody) => post<Success>("/setup", body),
  getLocalIps: () => get<{ ips: string[] }>("/local-ips"),

  // Products, categories and unit presets
  getProducts: <T = unknown>(query?: QueryObject, init?: RequestInit) => get<T>("/products" + objectQuery(query), init),
  getProductsPage: <T = unknown>(query?: QueryObject) => get<T>("/products" + objectQuery(query)),
  /** The active products among `ids` (any number of them), each once. */
  getProductsByIds: <T = unknown>(ids: string[], init?: RequestInit) => productsByIds<T>(ids, init),
  getNextProductSku: <T = unknown>() => get<T>("/products/next-sku"),
  createProduct: <T = unknown>(body: Body) => post<T>("/products", body),
  updateProduct: <T = unknown>(id: string, body: Body) => put<T>(`/products/${id}`, body),
  deleteProduct: <T = unknown>(id: string) => del<T>(`/products/${id}`),
  deleteProductUnit: <T = unknown>(id: string, unitId: string) => del<T>(`/products/${id}/units/${unitId}`),
  uploadProductImage: <T = unknown>(id: string, data: string) => post<T>(`/products/${id}/image`, { data }),
  deleteProductImage: <T = unknown>(id: string) => del<T>(`/products/${id}/image`),
  getCategories: <T = unknown>() => get<T>("/categories"),
  createCategory: <T = unknown>(body: Body) => post<T>("/categories", body),
  updateCategory: <T = unknown>(id: string, body: Body) => put<T>(`/categories/${id}`, body),
  deleteCategory: <T = unknown>(id: string) => del<T>(`/categories/${id}`),
  deactivateCategory: <T = unknown>(id: string) => post<T>(`/categories/${id}/deactivate`),
  activateCategory: <T = unknown>(id: string) => post<T>(`/categories/${id}/activate`),
  getUnitPresets: <T = unknown>() => get<T>("/unit-presets"),
  createUnitPreset: <T = unknown>(body: Body) => post<T>("/unit-presets", body),
  deleteUnitPreset: <T = unknown>(id: string) => del<T>(`/unit-presets/${id}`),

  // Customers and suppliers
  getCustomers: <T = unknown>(search?: string) => get<T>("/customers" + (search ? `?search=${enc(search)}` : "")),
  createCustomer: <T = unknown>(body: Body) => post<T>("/customers", body),
  updateCustomer: <T = unknown>(id: string, body: Body) => put<T>(`/customers/${id}`, body),
  deleteCustomer: <T = unknown>(id: string) => del<T>(`/customers/${id}`),
  getSuppliers: <T = unknown>() => get<T>("/suppliers"),
  createSupplier: <T = unknown>(body: Body) => post<T>("/suppliers", body),
  updateSupplier: <T = unknown>(id: string, body: Body) => put<T>(`/suppliers/${id}`, body),
  deleteSupplier: <T = unknown>(id: string) => del<T>(`/suppliers/${id}`),

  // Sales, sale returns and parked sales
  /** `key`: the sealed cart's own; every re-send of that cart carries the same. */
  createSale: <T = unknown>(body: Body, key?: string) =>
    send<T>("POST", "/sales", body, key ? { headers: { "Idempotency-Key": key } } : undefined),
  getSales: <T = unknown>() => get<T>("/sales"),
  getSalesPage: <T = unknown>(query?: QueryObject): Promise<Page<T>> => paged<T>("/sales", query),
  getSale: <T = unknown>(id: string) => get<T>(`/sales/${enc(id)}`, noStore),
  /** The sale a till's key made, or null; a failure while the server cannot say (in doubt until its next start). */
  saleOfKey: async <T = unknown>(key: string): Promise<T | null> =>
    (await paged<T>("/sales", { idempotency_key: key, page: 1, limit: 1 }, noStore)).items[0] ?? null,
  updateSale: <T = unknown>(id: string, body: Body) => send<T>("PUT", `/sales/${enc(id)}`, body, noStore),
  deleteSale: <T = unknown>(id: string) => del<T>(`/sales/${id}`),
  getSaleReturnsPage: <T = unknown>(query?: QueryObject) => get<T>("/sale-returns" + objectQuery(query)),
  getSaleReturn: <T = unknown>(id: string) => get<T>(`/sale-returns/${enc(id)}`),
  getSaleReturnable: <T = unknown>(id: string) => get<T>(`/sales/${enc(id)}/returnable`),
  createSaleReturn: <T = unknown>(id: string, body: Body) => post<T>(`/sales/${enc(id)}/returns`, body),
  updateSaleReturn: <T = unknown>(id: string, body: Body) => put<T>(`/sale-returns/${enc(id)}`, body),
  deleteSaleReturn: <T = unknown>(id: string) => del<T>(`/sale-returns/${enc(id)}`),
  getPending: <T = unknown>() => get<T>("/pending-sales"),
  createPending: <T = unknown>(body: Body) => post<T>("/pending-sales", body),
  restorePending: <T = unknown>(id: string) => post<T>(`/pending-sales/${id}/restore`),
  deletePending: <T = unknown>(id: string) => del<T>(`/pending-sales/${id}`),

  // Receivables and payables
  getReceivables: <T = unknown>(search?: string) => get<T>("/receivables" + searchQuery(search)),
  getReceivablesPage: <T = unknown>(query: QueryObject) => get<T>("/receivables" + objectQuery(query)),
  updateReceivable: <T = unknown>(id: string, body: Body) => put<T>(`/receivables/${id}`, body),
  payReceivable: <T = unknown>(id: string, body: Body) => post<T>(`/receivables/${id}/payments`, body),
  getReceivablePayments: <T = unknown>(id: string) => get<T>(`/receivables/${id}/payments`),
  browseReceivablePayments: <T = unknown>(search?: string) => get<T>("/receivable-payments" + searchQuery(search)),
  updateReceivablePayment: <T = unknown>(id: string, body: Body) => put<T>(`/receivable-payments/${enc(id)}`, body),
  getPayables: <T = unknown>(search?: string) => get<T>("/payables" + searchQuery(search)),
  getPayablesPage: <T = unknown>(query: QueryObject) => get<T>("/payables" + objectQuery(query)),
  getPayablePayments: <T = unknown>(id: string) => get<T>(`/payables/${id}/payments`),
  browsePayablePayments: <T = unknown>(search?: string) => get<T>("/payable-payments" + searchQuery(search)),
  updatePayablePayment: <T = unknown>(id: string, body: Body) => put<T>(`/payable-payments/${enc(id)}`, body),
  payPayable: <T = unknown>(id: string, body: Body) => post<T>(`/payables/${id}/payments`, body),

  // Purchases and purchase returns
  createPurchase: <T = unknown>(body: Body) => post<T>("/purchases", body),
  getPurchase: <T = unknown>(id: string) => get<T>(`/purchases/${id}`),
  updatePurchase: <T = unknown>(id: string, body: Body) => put<T>(`/purchases/${enc(id)}`, body),
  deletePurchase: <T = unknown>(id: string) => del<T>(`/purchases/${enc(id)}`),
  getPurchases: <T = unknown>() => get<T>("/purchases"),
  getPurchasesPage: <T = unknown>(query?: QueryObject): Promise<Page<T>> => paged<T>("/purchases", query),
  getPurchaseReturnsPage: <T = unknown>(query?: QueryObject) => get<T>("/purchase-returns" + objectQuery(query)),
  getPurchaseReturn: <T = unknown>(id: string) => get<T>(`/purchase-returns/${enc(id)}`),
  getPurchaseReturnable: <T = unknown>(id: string) => get<T>(`/purchases/${enc(id)}/returnable`),
  createPurchaseReturn: <T = unknown>(id: string, body: Body) => post<T>(`/purchases/${enc(id)}/returns`, body),
  updatePurchaseReturn: <T = unknown>(id: string, body: Body) => put<T>(`/purchase-returns/${enc(id)}`, body),
  deletePurchaseReturn: <T = unknown>(id: string) => del<T>(`/purchase-returns/${enc(id)}`),

  // Reports
  getDashboard: <T = unknown>() => get<T>("/reports/dashboard"),
  getSalesReport: report("sales"),
  getSaleReturnsReport: report("sale-returns"),
  getPurchasesReport: report("purchases"),
  getPurchaseReturnsReport: report("purchase-returns"),
  getStockReport: <T = unknown>(params: StockReportParams = {}) =>
    get<T>("/reports/stock" + withPairs(reportPairs(params), params.low_stock_only ? [["low_stock_only", "true"]] : [])),
  getStockMovementReport: report("stock-movements"),
  getStockAdjustmentsReport: report("stock-adjustments"),
  getCogsReport: report("cogs"),
  getProfitReport: report("profit"),
  getReceivablePaymentsReport: report("receivable-payments"),
  getPayablePaymentsReport: report("payable-payments"),
  getReceivablesReport: report("receivables"),
  getPayablesReport: report("payables"),
  getExpensesReport: report("expenses"),
  getTaxReport: report("tax"),
  getSalesByPaymentMethodReport: <T = unknown>(params: PaymentMethodReportParams = {}) =>
    get<T>(
      "/reports/sales-by-payment-method" +
        withPairs(reportPairs(params), params.payment_method ? [["payment_method", params.payment_method]] : []),
    ),

  // Payment methods
  getPaymentMethods: <T = unknown>(activeOnly?: boolean) =>
    get<T>("/payment-methods" + (activeOnly ? "?active_only=true" : "")),
  createPaymentMethod: <T = unknown>(body: Body) => post<T>("/payment-methods", body),
  updatePaymentMethod: <T = unknown>(id: string, body: Body) => put<T>(`/payment-methods/${id}`, body),
  deletePaymentMethod: <T = unknown>(id: string) => del<T>(`/payment-methods/${id}`),
  activatePaymentMethod: <T = unknown>(id: string) => post<T>(`/payment-methods/${id}/activate`),
  deactivatePaymentMethod: <T = unknown>(id: string) => post<T>(`/payment-methods/${id}/deactivate`),

  // Expense categories and expenses
  getExpenseCategories: <T = unknown>() => get<T>("/expense-categories"),
  createExpenseCategory: <T = unknown>(body: Body) => post<T>("/expense-categories", body),
  updateExpenseCategory: <T = unknown>(id: string, body: Body) => put<T>(`/expense-categories/${id}`, body),
  deleteExpenseCategory: <T = unknown>(id: string) => del<T>(`/expense-categories/${id}`),
  deactivateExpenseCategory: <T = unknown>(id: string) => post<T>(`/expense-categories/${id}/deactivate`),
  activateExpenseCategory: <T = unknown>(id: string) => post<T>(`/expense-categories/${id}/activate`),
  getExpenses: <T = unknown>(params?: ExpenseParams) => get<T>("/expenses" + expenseQuery(params)),
  createExpense: <T = unknown>(body: Body) => post<T>("/expenses", body),
  updateExpense: <T = unknown>(id: string, body: Body) => put<T>(`/expenses/${id}`, body),
  deleteExpense: <T = unknown>(id: string) => del<T>(`/expenses/${id}`),

  // Stock corrections and usage
  getStockAdjustments: <T = unknown>(params?: AdjustmentParams) => get<T>("/stock-adjustments" + adjustmentQuery(params)),
  createStockAdjustment: <T = unknown>(body: Body) => post<T>("/stock-adjustments", body),
  updateStockAdjustment: <T = unknown>(id: string, body: Body) => put<T>(`/stock-adjustments/${id}`, body),
  deleteStockAdjustment: <T = unknown>(id: string) => del<T>(`/stock-adjustments/${id}`),
  getStockUsages: <T = unknown>(params?: AdjustmentParams) => get<T>("/stock-usages" + adjustmentQuery(params)),
  estimateStockUsageCost: <T = unknown>(productId: string, qtyBase: number) =>
    get<T>("/stock-usages/estimate" + withPairs([["product_id", productId], ["qty_base", String(qtyBase)]], [])),
  createStockUsage: <T = unknown>(body: Body) => post<T>("/stock-usages", body),
  updateStockUsage: <T = unknown>(id: string, body: Body) => put<T>(`/stock-usages/${id}`, body),
  deleteStockUsage: <T = unknown>(id: string) => del<T>(`/stock-usages/${id}`),

  // Users
  getUsers: () => get<User[]>("/users"),
  createUser: <T = unknown>(body: Body) => post<T>("/users", body),
  updateUser: (id: string, body: Body) => put<User>(`/users/${id}`, body),

  // Shifts
  getCurrentShift: <T = unknown>() => get<T>("/shifts/current"),
  openShift: <T = unknown>(opening_balance: number) => post<T>("/shifts/open", { opening_balance }),
  closeShift: <T = unknown>(closing_balance: number) => post<T>("/shifts/close", { closing_balance }),

  // Backup
  exportBackup: <T = unknown>() => get<T>("/backup/export"),
  importBackup: <T = unknown>(body: Body) => post<T>("/backup/import", body),
  exportDatabaseBackup: <T = unknown>() => get<T>("/database/backup"),
  restoreDatabaseBackup: <T = unknown>(data_base64: string) => post<T>("/database/restore", { data_base64 }),
  clearDatabase: <T = unknown>(password: string) => post<T>("/database/reset", { password }),
};

export type Api = typeof api;
