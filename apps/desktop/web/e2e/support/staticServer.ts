// The built pages from a loopback server that answers as the desktop shell does: the path,
// else path + ".html", else path + "/index.html", else "/index.html".
import { createServer } from "node:http";
import { readFile, stat } from "node:fs/promises";
import type { AddressInfo } from "node:net";
import path from "node:path";
import { WEB_DIST } from "./paths";

const TYPES: Record<string, string> = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".png": "image/png",
  ".svg": "image/svg+xml",
  ".json": "application/json",
  ".woff2": "font/woff2",
};

export interface StaticServer {
  url: string;
  close(): Promise<void>;
}

async function isFile(file: string): Promise<boolean> {
  try {
    return (await stat(file)).isFile();
  } catch {
    return false;
  }
}

/** `extra` adds pages of its own (path to HTML), for comparisons with a bare page. */
export async function startStaticServer(root = WEB_DIST, extra: Record<string, string> = {}): Promise<StaticServer> {
  const base = path.resolve(root);
  const resolve = async (urlPath: string): Promise<string | null> => {
    for (const candidate of [urlPath, urlPath + ".html", urlPath + "/index.html", "/index.html"]) {
      const file = path.join(base, path.posix.normalize(candidate));
      if (file.startsWith(base + path.sep) && (await isFile(file))) return file;
    }
    return null;
  };
  const server = createServer(async (req, res) => {
    const urlPath = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname);
    if (urlPath in extra) {
      res.writeHead(200, { "Content-Type": "text/html" }).end(extra[urlPath]);
      return;
    }
    const file = await resolve(urlPath);
    if (!file) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "Content-Type": TYPES[path.extname(file)] ?? "application/octet-stream", "Cache-Control": "no-store" });
    res.end(await readFile(file));
  });
  await new Promise<void>((ok) => server.listen(0, "127.0.0.1", ok));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}`,
    close: () =>
      new Promise<void>((ok) => {
        server.closeAllConnections();
        server.close(() => ok());
      }),
  };
}
