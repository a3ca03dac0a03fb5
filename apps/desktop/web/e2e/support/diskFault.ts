// The server on a disk that fails one call, as tests/disk_faults makes it: the shim fails the
// first sync of the database's log once an arm file exists, so a flow chooses the write it hits.
import { access, writeFile } from "node:fs/promises";
import path from "node:path";
import { startApiServer, type ApiServer } from "./apiServer";
import { FAULT_SHIM } from "./paths";

export const shimBuilt = () =>
  access(FAULT_SHIM).then(
    () => true,
    () => false,
  );

/**
 * Starts the server on `dataDir` and `port` with the log's next sync failing (EIO) once `arm()`
 * was called. The shim's images of the disk stay in the data folder, gone with it.
 */
export async function serverWithFailingLog(dataDir: string, port: number): Promise<{ server: ApiServer; arm: () => Promise<void> }> {
  const file = path.join(dataDir, "kelvarind.db");
  const disk = path.join(dataDir, "fault-disk.db");
  const armPath = disk + ".armed";
  const asan = process.env.ASAN_OPTIONS ?? "";
  const server = await startApiServer({
    dataDir,
    port,
    env: {
      LD_PRELOAD: FAULT_SHIM,
      KV_FAULT_FILE: file,
      KV_FAULT_DISK: disk,
      KV_FAULT_TARGET: "-wal",
      KV_FAULT_CALL: "fdatasync",
      KV_FAULT_NTH: "1",
      KV_FAULT_ARM: armPath,
      // The server's sanitizer runtime need not come before the shim.
      ASAN_OPTIONS: `${asan}:verify_asan_link_order=0`,
    },
  });
  return { server, arm: () => writeFile(armPath, "\n") };
}
