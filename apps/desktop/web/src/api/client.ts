// The one request function every API call goes through: base URL, JSON headers, the bearer
// token, one error text per failure, the logout when the server stops taking the token, and the
// alert when it stops taking writes because its disk failed, or cannot say whether a write was kept.
import { DEFAULT_API_BASE_URL } from "./baseUrl";

export const TOKEN_KEY = "kelvarind_token";
export const CONNECTION_TEXT = "Tidak dapat terhubung ke server. Pastikan aplikasi Kelvarind berjalan.";
/** The server's answer (503) to every write once its disk failed to write the database: nothing was kept. */
export const STORAGE_FAILED_TEXT =
  "Penyimpanan gagal menulis ke disk. Data aman di log; tutup program, periksa disk, lalu buka lagi.";
/** The same answer once the database's log itself failed to write. */
export const STORAGE_LOG_FAILED_TEXT =
  "Penyimpanan gagal menulis log database ke disk. Data yang sudah tersimpan tetap aman; tutup program, periksa disk, lalu buka lagi.";
/**
 * The server's answer (503) to a sale whose save its disk left in doubt: it may be in the shop once the program is
 * opened again. No refusal: the till keeps the cart and its key.
 */
export const SALE_IN_DOUBT_TEXT =
  "Penyimpanan gagal menulis ke disk; penjualan ini mungkin sudah tersimpan. Periksa Daftar Penjualan setelah program dibuka lagi sebelum mengulang.";
/**
 * What the storage bar says of a till's sale in doubt (sent, or asked about, with its key): the
 * till keeps its cart and key, so sending it again is safe, as the till's own box says.
 */
export const KEPT_SALE_IN_DOUBT_TEXT =
  "Penyimpanan gagal menulis ke disk; penjualan ini mungkin sudah tersimpan. Keranjang dan kuncinya menunggu di kasir sampai server menjawab. Kirim ulang aman: dengan kunci ini penjualan tercatat sekali saja.";
/** The same answer to any other document. */
export const IN_DOUBT_TEXT =
  "Penyimpanan gagal menulis ke disk; data ini mungkin sudah tersimpan. Periksa datanya setelah program dibuka lagi sebelum mengulang.";

/** What the server's disk did to a write: refused it (nothing kept), or left it in doubt (it may be kept). */
export type StorageFailure = "refused" | "in_doubt";

function storageFailureOf(status: number, text: string): StorageFailure | null {
  if (status !== 503) return null;
  if (text === STORAGE_FAILED_TEXT || text === STORAGE_LOG_FAILED_TEXT) return "refused";
  if (text === SALE_IN_DOUBT_TEXT || text === IN_DOUBT_TEXT) return "in_doubt";
  return null;
}

/**
 * A failed request; `message` is the text screens show, `status` 0 when nothing answered, `body`
 * the reply's JSON when it answered JSON (a refusal with figures, such as the till's 409).
 */
export class ApiError extends Error {
  readonly status: number;
  readonly body: unknown;
  /** Set when the server's disk refused the write or left it in doubt. */
  readonly storage: StorageFailure | null;
  constructor(message: string, status: number, body?: unknown) {
    super(message);
    this.name = "ApiError";
    this.status = status;
    this.body = body;
    this.storage = storageFailureOf(status, message);
  }
}

/** Whether a failure is a write the server may have kept after all (its disk failed to confirm it). */
export const isInDoubt = (error: unknown): error is ApiError => error instanceof ApiError && error.storage === "in_doubt";

let baseUrl = DEFAULT_API_BASE_URL;
let token: string | null = readStoredToken();
let onUnauthorized: (() => void) | null = null;
let onStorageFailure: ((kind: StorageFailure, text: string) => void) | null = null;

function readStoredToken(): string | null {
  try {
    return localStorage.getItem(TOKEN_KEY);
  } catch {
    return null;
  }
}

export function setBaseUrl(url: string): void {
  baseUrl = url.endsWith("/") ? url.slice(0, -1) : url;
}

export const getBaseUrl = (): string => baseUrl;

export function setToken(value: string | null): void {
  token = value;
  if (value === null) localStorage.removeItem(TOKEN_KEY);
  else localStorage.setItem(TOKEN_KEY, value);
}

export const getToken = (): string | null => token;

export function setUnauthorizedHandler(handler: (() => void) | null): void {
  onUnauthorized = handler;
}

/** Told of every write the server refused, or left in doubt, because its disk failed. */
export function setStorageFailureHandler(handler: ((kind: StorageFailure, text: string) => void) | null): void {
  onStorageFailure = handler;
}

function sendFailureText(error: unknown): string {
  // Every fetch TypeError is the network failure: Chromium says "Failed to fetch", WebKit
  // "Load failed".
  if (error instanceof TypeError) return CONNECTION_TEXT;
  if (error instanceof Error && error.message) return error.message;
  return "Gagal menghubungi server";
}

function failure(body: string, status: number, statusText: string): ApiError {
  let text: string;
  let parsed: unknown;
  try {
    parsed = JSON.parse(body);
    const fields = parsed !== null && typeof parsed === "object" ? (parsed as Record<string, unknown>) : {};
    const pick = (v: unknown) => (typeof v === "string" && v !== "" ? v : "");
    text = pick(fields.message) || pick(fields.error) || statusText;
  } catch {
    parsed = undefined;
    text = body.trim() || statusText;
  }
  return new ApiError(text || "Request failed", status, parsed);
}

/** The bearer header of the logged-in user (none before a login). */
export const authorization = (): Record<string, string> => (token ? { Authorization: `Bearer ${token}` } : {});

/**
 * The error of an answer that failed, as every request makes it: the server's text, the logout
 * when it stops taking the token, the alert when its disk failed. Also for answers that came
 * another way (the desktop shell's transfers).
 */
export function replyFailure(path: string, status: number, statusText: string, body: string, keyed = false): ApiError {
  if (status === 401 && path !== "/auth/login") onUnauthorized?.();
  const error = failure(body, status, statusText);
  if (error.storage) onStorageFailure?.(error.storage, keyed && error.message === SALE_IN_DOUBT_TEXT ? KEPT_SALE_IN_DOUBT_TEXT : error.message);
  return error;
}

/** A till's sale under its key: sent with it, or asked about by it. */
const keyedSale = (path: string, headers: Record<string, string>) => "Idempotency-Key" in headers || /^\/sales\?(.*&)?idempotency_key=/.test(path);

/** A request whose answer the caller reads itself (a file): the token, and failures as `request` gives them. */
export async function requestResponse(path: string, options: RequestInit = {}): Promise<Response> {
  const headers: Record<string, string> = { ...(options.headers as Record<string, string> | undefined), ...authorization() };
  let response: Response;
  try {
    response = await fetch(baseUrl + path, { ...options, headers });
  } catch (error) {
    throw new ApiError(sendFailureText(error), 0);
  }
  if (!response.ok) {
    const body = await response.text().catch(() => "");
    throw replyFailure(path, response.status, response.statusText, body, keyedSale(path, headers));
  }
  return response;
}

export async function request<T = unknown>(path: string, options: RequestInit = {}): Promise<T> {
  const response = await requestResponse(path, {
    ...options,
    headers: { "Content-Type": "application/json", ...(options.headers as Record<string, string> | undefined) },
  });
  const body = await response.text().catch(() => "");
  return (body === "" ? null : JSON.parse(body)) as T;
}

/** The picture of a product; the version makes the web view fetch it again after a change. */
export function productImageUrl(productId: string, version?: string | number | null): string {
  const url = `${baseUrl}/products/${productId}/image`;
  return version === undefined || version === null || version === "" || version === 0 ? url : `${url}?v=${version}`;
}
