// What a page load fetched from the app's own origin, and its size as gzip.
import { readFile } from "node:fs/promises";
import path from "node:path";
import { gzipSync } from "node:zlib";
import type { Page } from "@playwright/test";
import { WEB_DIST } from "./paths";

export interface Loaded {
  path: string;
  kind: string;
  gzipBytes: number;
}

/** Starts recording the scripts, style sheets and documents the page fetches from `origin`. */
export function recordLoads(page: Page, origin: string): () => Promise<Loaded[]> {
  const seen = new Map<string, string>();
  page.on("response", (response) => {
    const url = new URL(response.url());
    const kind = response.request().resourceType();
    if (url.origin === origin && ["script", "stylesheet", "document"].includes(kind)) seen.set(url.pathname, kind);
  });
  return async () =>
    Promise.all(
      [...seen].map(async ([p, kind]) => {
        const file = kind === "document" ? "index.html" : p;
        const bytes = await readFile(path.join(WEB_DIST, file));
        return { path: p, kind, gzipBytes: gzipSync(bytes).length };
      }),
    );
}
