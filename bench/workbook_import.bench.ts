// A big shop's own master-data workbook read and imported through the system tab ("Upload Excel"
// until the result shows), at 10,000 and 50,000 products, beside the bare work on the same file:
// openpyxl reading every sheet's rows, and Python's sqlite3 writing those rows into the shop's
// tables in one transaction. Prints medians and their ratios:
//   - reader: from the file's bytes reaching the page until the document is sent, against
//     openpyxl's read of the file;
//   - import: the request of the unchanged workbook back into its own shop (its rows compared,
//     nothing written), and the shop's JSON export into an empty shop (every row added), against
//     sqlite3's inserts of the rows;
//   - the whole: reader and the unchanged import, against openpyxl and sqlite3 together.
//
//   cd apps/desktop/web && npx playwright test --project bench-ui workbook_import
//
// Uses the built pages (build/web-dist) and the server (build/bin/kelvarind-server), or
// KV_WEB_DIST and KV_SERVER_BIN; the shop is written with the sqlite3 program and the bare work
// needs /usr/bin/python3 with openpyxl (scripts/install-deps.sh --bench).
import { execFile } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { Buffer } from "node:buffer";
import { loggedInPage, median } from "../apps/desktop/web/e2e/support/benchPage";
import { BridgeStub } from "../apps/desktop/web/e2e/support/bridge";
import { startApiServer } from "../apps/desktop/web/e2e/support/apiServer";
import { SeedApi } from "../apps/desktop/web/e2e/support/seed";
import { startSqlShop } from "../apps/desktop/web/e2e/support/sqlShop";
import { startStaticServer } from "../apps/desktop/web/e2e/support/staticServer";
import { expect, test, type Page } from "../apps/desktop/web/e2e/support/runner";
import { writeWorkbook } from "../apps/desktop/web/src/lib/workbookFile";
import type { BackupDocument } from "../apps/desktop/web/src/lib/workbookSheets";
import { ratioGoal } from "./goal";

const SIZES = [10_000, 50_000];
const ROUNDS = 3;

// Goods "Barang NNNNN" in scrambled order, each with a base unit and a box of 24 (both with a
// barcode) and two price tiers, in five categories: a grown shop's catalogue.
const seedSql = (products: number) => `
BEGIN;
WITH RECURSIVE seq(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM seq WHERE i < 4)
INSERT INTO categories (id, name, for_type) SELECT printf('00000000-0000-4000-9000-%012d', i), printf('Kategori %d', i), 'barang' FROM seq;
WITH RECURSIVE seq(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM seq WHERE i < ${products - 1})
INSERT INTO products (id, name, sku, product_type, base_unit_name, price_buy_base, price_sell,
                      stock_base, min_stock_base, category_id)
SELECT printf('00000000-0000-4000-8000-%012d', i), printf('Barang %05d', (i * 7919) % ${products}),
       printf('BNC-%05d', i), 'barang', 'pcs', 1000, 1500, 100, CASE WHEN i % 10 = 0 THEN 120 ELSE 0 END,
       printf('00000000-0000-4000-9000-%012d', i % 5)
FROM seq;
INSERT INTO product_units (id, product_id, unit_name, conversion_factor, barcode, price_buy, price_sell, is_base, is_default_sale)
SELECT p.id || '-1', p.id, 'pcs', 1, '899' || substr(p.id, -9), 1000, 1500, 1, 1 FROM products p WHERE p.sku LIKE 'BNC-%';
INSERT INTO product_units (id, product_id, unit_name, conversion_factor, barcode, price_buy, price_sell, is_base, is_default_sale)
SELECT p.id || '-2', p.id, 'dus', 24, '898' || substr(p.id, -9), 24000, 34000, 0, 0 FROM products p WHERE p.sku LIKE 'BNC-%';
INSERT INTO price_tiers (id, product_id, min_qty, price_per_base_unit, sort_order)
SELECT p.id || '-t1', p.id, 10, 1400, 0 FROM products p WHERE p.sku LIKE 'BNC-%';
INSERT INTO price_tiers (id, product_id, min_qty, price_per_base_unit, sort_order)
SELECT p.id || '-t2', p.id, 50, 1350, 1 FROM products p WHERE p.sku LIKE 'BNC-%';
COMMIT;
`;

// The bare work: openpyxl reads every sheet's rows (each row a dict by header, as the screen's
// reader keeps them), then sqlite3 inserts them into a copy of an empty shop's database in one
// transaction. Prints the two times in milliseconds as JSON.
const BARE_PY = String.raw`
import json, shutil, sqlite3, sys, time
import openpyxl
book, empty, scratch = sys.argv[1:4]
t0 = time.perf_counter()
wb = openpyxl.load_workbook(book, read_only=True, data_only=True)
sheets = {}
for ws in wb.worksheets:
    rows = ws.iter_rows(values_only=True)
    header = next(rows, ())
    sheets[ws.title] = [dict(zip(header, r)) for r in rows]
wb.close()
t1 = time.perf_counter()
shutil.copyfile(empty, scratch)
db = sqlite3.connect(scratch, isolation_level=None)
t2 = time.perf_counter()
yes = lambda v: 1 if v == "Ya" else 0
db.execute("BEGIN")
db.executemany("INSERT OR REPLACE INTO categories (id, name, for_type, is_active) VALUES (?, ?, ?, ?)",
               [(r["id"], r["nama"], r["untuk_tipe"], yes(r["aktif"])) for r in sheets["Kategori"]])
db.executemany("INSERT OR REPLACE INTO products (id, name, sku, product_type, base_unit_name, price_buy_base, price_sell, "
               "stock_base, min_stock_base, category_id, is_active) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
               [(r["id"], r["nama"], r["sku"], r["tipe"], r["satuan_dasar"], r["harga_beli"], r["harga_jual"],
                 r["stok"], r["min_stok"], r["id_kategori"], yes(r["aktif"])) for r in sheets["Produk"]])
db.executemany("INSERT OR REPLACE INTO product_units (id, product_id, unit_name, conversion_factor, barcode, price_buy, "
               "price_sell, is_base, is_default_sale) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
               [(r["id"], r["id_produk"], r["nama_satuan"], r["konversi"], r["barcode"], r["harga_beli"],
                 r["harga_jual"], yes(r["satuan_dasar"]), yes(r["default_jual"])) for r in sheets["Satuan"]])
db.executemany("INSERT OR REPLACE INTO price_tiers (id, product_id, min_qty, max_qty, price_per_base_unit, label, sort_order) "
               "VALUES (lower(hex(randomblob(16))), ?, ?, ?, ?, ?, ?)",
               [(r["id_produk"], r["qty_min"], r["qty_max"], r["harga_per_satuan_dasar"], r["label"], r["urutan"])
                for r in sheets["HargaGrosir"]])
db.execute("COMMIT")
db.close()
t3 = time.perf_counter()
print(json.dumps({"read": (t1 - t0) * 1000, "write": (t3 - t2) * 1000, "products": len(sheets["Produk"])}))
`;

interface Bare {
  read: number;
  write: number;
  products: number;
}

const runBare = (book: string, empty: string, scratch: string) =>
  new Promise<Bare>((resolve, reject) => {
    execFile("/usr/bin/python3", ["-c", BARE_PY, book, empty, scratch], { maxBuffer: 1 << 20 }, (error, stdout, stderr) =>
      error ? reject(new Error(`${error.message}\n${stderr}`)) : resolve(JSON.parse(stdout) as Bare),
    );
  });

/** An empty shop's database file, copied whole with the sqlite3 program while its server runs. */
const copyDatabase = (dataDir: string, to: string) =>
  new Promise<void>((resolve, reject) => {
    execFile("sqlite3", [path.join(dataDir, "kelvarind.db"), `.backup '${to}'`], (error) => (error ? reject(error) : resolve()));
  });

interface ScreenRound {
  reader: number;
  request: number;
  result: string;
}

/** "Upload Excel" once, timed on the page's clock: the file's bytes reach the page, the import is sent, answered. */
async function uploadOnce(page: Page): Promise<ScreenRound> {
  await page.evaluate(() => performance.clearResourceTimings());
  await page.getByRole("button", { name: "Upload Excel" }).click();
  // This round's request has its timing once answered; the panel's texts were cleared before it.
  const done = await page.waitForFunction(
    () => {
      const sent = (performance.getEntriesByType("resource") as PerformanceResourceTiming[]).find((e) => e.name.endsWith("/backup/import"));
      const shown = document.querySelector('[role="status"], [role="alert"]')?.textContent ?? "";
      if (!sent || !/Import selesai|Tidak ada data yang diimpor/.test(shown)) return null;
      const w = window as unknown as { __kvFileAt: number };
      return { reader: sent.startTime - w.__kvFileAt, request: sent.responseEnd - sent.startTime, result: shown };
    },
    undefined,
    { timeout: 600_000, polling: 100 },
  );
  return (await done.jsonValue()) as ScreenRound;
}

for (const products of SIZES) {
  test(`workbook of ${products} products: the screen's reader and import against openpyxl and sqlite3`, async ({ browser }) => {
    test.setTimeout(3_600_000);
    const work = mkdtempSync(path.join(tmpdir(), "kv-bench-workbook-"));
    const shop = await startSqlShop("Toko Besar", seedSql(products));
    const web = await startStaticServer();
    try {
      const api = new SeedApi(shop.url);
      const owner = await api.owner();
      const exported = await api.as<BackupDocument>(owner, "GET", "/backup/export");
      // The bench rows and the samples every new shop starts with.
      expect(exported.products.length).toBeGreaterThanOrEqual(products);
      const book = path.join(work, "kelvarind-data.xlsx");
      const bytes = await writeWorkbook(exported);
      writeFileSync(book, bytes);
      const documentBytes = Buffer.byteLength(JSON.stringify(exported));

      // The file's answer: the page notes when its bytes arrived, as the shell's transfer hands them over.
      const bridge = new BridgeStub(shop.url)
        .answer("pick_excel_file", book)
        .answer("read_file_base64", Buffer.from(bytes).toString("base64"));
      const page = await loggedInPage(browser, { api: shop.url, web: web.url }, owner, undefined, bridge);
      page.on("dialog", (d) => void d.accept());
      await page.goto(web.url + "/pengaturan");
      await page.evaluate(() => {
        const w = window as unknown as { __KELVARIND_IPC__: { invoke(n: string, a?: unknown): Promise<unknown> }; __kvFileAt: number };
        const bridged = w.__KELVARIND_IPC__;
        w.__KELVARIND_IPC__ = {
          invoke: (name, args) =>
            bridged.invoke(name, args).then((value) => {
              if (name === "read_file_base64") w.__kvFileAt = performance.now();
              return value;
            }),
        };
      });
      await page.getByRole("tab", { name: "Sistem" }).click();

      const readers: number[] = [];
      const unchanged: number[] = [];
      const added: number[] = [];
      const bareReads: number[] = [];
      const bareWrites: number[] = [];
      // A first round warms up.
      for (let r = -1; r < ROUNDS; r++) {
        const round = await uploadOnce(page);
        expect(round.result).toContain("tidak ada perubahan");

        // The JSON export into an empty shop: every row added.
        const empty = await startApiServer();
        try {
          const emptyApi = new SeedApi(empty.url);
          await emptyApi.completeSetup("Toko Kosong");
          const emptyOwner = await emptyApi.owner();
          const emptyFile = path.join(work, "empty.db");
          await copyDatabase(empty.dataDir, emptyFile);
          const t0 = performance.now();
          const reply = await emptyApi.as<{ added: { products: number } }>(emptyOwner, "POST", "/backup/import", exported);
          const into = performance.now() - t0;
          expect(reply.added.products).toBeGreaterThanOrEqual(products);
          const bare = await runBare(book, emptyFile, path.join(work, "bare.db"));
          expect(bare.products).toBe(exported.products.length);
          if (r >= 0) {
            readers.push(round.reader);
            unchanged.push(round.request);
            added.push(into);
            bareReads.push(bare.read);
            bareWrites.push(bare.write);
          }
        } finally {
          await empty.dispose();
        }
      }
      await page.context().close();

      const [reader, same, fresh, read, write] = [readers, unchanged, added, bareReads, bareWrites].map(median);
      const ms = (n: number) => `${(n / 1000).toFixed(2)} s`;
      console.log(
        `workbook of ${products} products (${(bytes.length / 2 ** 20).toFixed(1)} MB; its document ${(documentBytes / 2 ** 20).toFixed(1)} MB), ` +
          `median of ${ROUNDS}: reader ${ms(reader)}, openpyxl ${ms(read)}, ratio ${(reader / read).toFixed(2)}; ` +
          `import unchanged ${ms(same)}, into an empty shop ${ms(fresh)}, sqlite3 inserts ${ms(write)}, ` +
          `ratios ${(same / write).toFixed(2)} and ${(fresh / write).toFixed(2)}; ` +
          `reader and import ${ms(reader + same)} against ${ms(read + write)}, ratio ${((reader + same) / (read + write)).toFixed(2)}`,
      );
      ratioGoal(`reader of ${products} products / openpyxl`, `${ms(reader)} against ${ms(read)}`, reader / read, 3);
      ratioGoal(`import of ${products} unchanged / sqlite3 inserts`, `${ms(same)} against ${ms(write)}`, same / write, 5);
      ratioGoal(`import of ${products} into an empty shop / sqlite3 inserts`, `${ms(fresh)} against ${ms(write)}`, fresh / write, 5);
    } finally {
      await web.close();
      await shop.dispose();
      rmSync(work, { recursive: true, force: true });
    }
  });
}
