import { expect, it } from "vitest";
import { createQueryClient } from "../lib/queryClient";
import { staleStock } from "./stale";

it("staleStock marks the stock refresh list by prefix and nothing else", async () => {
  const client = createQueryClient();
  const keys = [
    ["products", "list", 1, ""],
    ["dashboard"],
    ["report", "stok", "2024-05-01", "2024-05-31"],
    ["report", "mutasi-stok"],
    ["report", "koreksi-stok", 2],
    ["report", "profit"],
    ["report", "laba"],
    ["report", "pengeluaran", "x"],
    ["stock-adjustments", { page: 1 }],
    ["stock-usages"],
    ["expenses", "list"],
    // Not moved by stock:
    ["report", "penjualan"],
    ["customers"],
    ["pending"],
    ["settings"],
  ];
  for (const key of keys) client.setQueryData(key, 1);
  await staleStock(client);
  const stale = keys.filter((key) => client.getQueryState(key)?.isInvalidated);
  expect(stale).toEqual(keys.slice(0, 11));
});
