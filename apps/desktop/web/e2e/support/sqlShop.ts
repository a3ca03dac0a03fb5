// A shop written straight into its database with the sqlite3 program: the benchmarks' large
// shops, and what an older file or a restored archive may hold that the server no longer writes.
import { execFile } from "node:child_process";
import path from "node:path";
import { startApiServer, type ApiServer } from "./apiServer";
import { SeedApi } from "./seed";

/** Runs `sql` on the data folder's database; no server may run on it meanwhile. */
export function runSql(dataDir: string, sql: string): Promise<void> {
  return new Promise<void>((resolve, reject) => {
    const child = execFile("sqlite3", ["-bail", path.join(dataDir, "kelvarind.db")], (error) => (error ? reject(error) : resolve()));
    child.stdin!.end(sql);
  });
}

/** A first start lays out the database; the SQL runs while no server does; then the real start. */
export async function startSqlShop(storeName: string, sql: string): Promise<ApiServer> {
  const first = await startApiServer();
  await new SeedApi(first.url).completeSetup(storeName);
  await first.stop();
  await runSql(first.dataDir, sql);
  return startApiServer({ dataDir: first.dataDir });
}
