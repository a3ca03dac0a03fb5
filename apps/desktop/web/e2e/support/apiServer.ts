// A real kelvarind-server on a fresh data folder and a port the system picks.
import { spawn, type ChildProcess } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { SERVER_BIN } from "./paths";

export interface ApiServer {
  /** "http://127.0.0.1:PORT", as the server printed it. */
  url: string;
  dataDir: string;
  /** Ends the server (idempotent); the data folder stays until `dispose`. */
  stop(): Promise<void>;
  /** Stops the server and removes its data folder. */
  dispose(): Promise<void>;
}

const START_TIMEOUT_MS = 30_000;

function waitForExit(child: ChildProcess, ms: number): Promise<boolean> {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(true);
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(false), ms);
    child.once("exit", () => {
      clearTimeout(timer);
      resolve(true);
    });
  });
}

/**
 * `dataDir`: start on this folder (a database made earlier) rather than a fresh one; `port`: on
 * this port (a server started again where its pages look for it) rather than a free one; `env`:
 * more of the environment (the disk fault shim's settings, diskFault.ts).
 */
export async function startApiServer({ dataDir: given, port = 0, env }: { dataDir?: string; port?: number; env?: Record<string, string> } = {}): Promise<ApiServer> {
  const dataDir = given ?? (await mkdtemp(path.join(tmpdir(), "kv-e2e-")));
  const child = spawn(SERVER_BIN, ["--data-dir", dataDir, "--bind", "127.0.0.1", "--port", String(port)], {
    stdio: ["ignore", "pipe", "pipe"],
    env: env ? { ...process.env, ...env } : process.env,
  });
  let output = "";
  const url = await new Promise<string>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`kelvarind-server did not start:\n${output}`)), START_TIMEOUT_MS);
    const onData = (chunk: Buffer) => {
      output += chunk.toString();
      const found = /listening on (http:\/\/\S+)/.exec(output);
      if (found) {
        clearTimeout(timer);
        resolve(found[1]);
      }
    };
    child.stdout!.on("data", onData);
    child.stderr!.on("data", (chunk: Buffer) => (output += chunk.toString()));
    child.once("error", (error) => {
      clearTimeout(timer);
      reject(error);
    });
    child.once("exit", (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`kelvarind-server ended (${code ?? signal}) before listening:\n${output}`));
    });
  });
  // Keep reading so a chatty server never blocks on a full pipe.
  child.stdout!.resume();
  child.stderr!.resume();

  const stop = async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    child.kill("SIGTERM");
    if (!(await waitForExit(child, 5000))) {
      child.kill("SIGKILL");
      await waitForExit(child, 5000);
    }
  };
  return {
    url,
    dataDir,
    stop,
    async dispose() {
      await stop();
      await rm(dataDir, { recursive: true, force: true });
    },
  };
}
