// Where the API is: the desktop program knows (its own server's port, or the server PC of a
// client PC); outside it, or when the call fails, the address typed in the setup wizard.
import { getApiBaseUrl } from "../lib/shell";

export const DEFAULT_API_BASE_URL = "http://127.0.0.1:4789";
export const SERVER_URL_KEY = "kelvarind_server_url";

/** Runs once at page start, before any API request. */
export async function resolveApiBaseUrl(fallback: string = DEFAULT_API_BASE_URL): Promise<string> {
  try {
    return await getApiBaseUrl();
  } catch {
    const stored = localStorage.getItem(SERVER_URL_KEY);
    return stored ? stored : fallback;
  }
}
