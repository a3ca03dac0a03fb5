// A server on a shop written straight into its database with the sqlite3 program, for the
// benchmarks' large shops (scripts/install-deps.sh --bench brings sqlite3).
import { execFile } from "node:child_process";
import path from "node:path";
import { startApiServer, type ApiServer } from "./apiServer";
import { SeedApi } from "./seed";

/** A first start lays out the database; the SQL runs while no server does; then the real start. */
export async function startSqlShop(storeName: string, sql: string): Promise<ApiServer> {
  const first = await startApiServer();
  await new SeedApi(first.url).completeSetup(storeName);
  await first.stop();
  await new Promise<void>((resolve, reject) => {
    const child = execFile("sqlite3", [path.join(first.dataDir, "kelvarind.db")], (error) => (error ? reject(error) : resolve()));
    child.stdin!.end(sql);
  });
  return startApiServer({ dataDir: first.dataDir });
}
