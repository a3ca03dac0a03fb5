export { api, type Api } from "./methods";
export {
  ApiError,
  authorization,
  CONNECTION_TEXT,
  getBaseUrl,
  getToken,
  productImageUrl,
  replyFailure,
  request,
  requestResponse,
  setBaseUrl,
  setToken,
  setStorageFailureHandler,
  setUnauthorizedHandler,
  STORAGE_FAILED_TEXT,
} from "./client";
export { normalizePage, type Page, type QueryObject, type ReportParams, type AdjustmentParams, type ExpenseParams } from "./query";
export { markStale, staleStock, STOCK_REFRESH_KEYS } from "./stale";
export type * from "./types";
