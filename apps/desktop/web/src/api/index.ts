export { api, type Api } from "./methods";
export {
  ApiError,
  authorization,
  CONNECTION_TEXT,
  getBaseUrl,
  getToken,
  IN_DOUBT_TEXT,
  KEPT_SALE_IN_DOUBT_TEXT,
  isInDoubt,
  productImageUrl,
  replyFailure,
  request,
  requestResponse,
  setBaseUrl,
  setToken,
  setStorageFailureHandler,
  setUnauthorizedHandler,
  SALE_IN_DOUBT_TEXT,
  STORAGE_FAILED_TEXT,
  STORAGE_LOG_FAILED_TEXT,
  type StorageFailure,
} from "./client";
export { normalizePage, type Page, type QueryObject, type ReportParams, type AdjustmentParams, type ExpenseParams } from "./query";
export { markStale, staleStock, STOCK_REFRESH_KEYS } from "./stale";
export type * from "./types";
