import { fileURLToPath } from "node:url";
import path from "node:path";

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../../../..");

/** The headless server and the built pages the desktop program embeds. */
export const SERVER_BIN = process.env.KV_SERVER_BIN ?? path.join(repo, "build/bin/kelvarind-server");
export const WEB_DIST = process.env.KV_WEB_DIST ?? path.join(repo, "build/web-dist");
export const RESULTS_DIR = path.join(repo, "build/e2e-results");
/** The disk that fails one chosen call (tests/disk_faults), loaded into the server by diskFault.ts. */
export const FAULT_SHIM = process.env.KV_FAULT_SHIM ?? path.join(repo, "build/tests/disk_faults/libkv_fault_shim.so");
