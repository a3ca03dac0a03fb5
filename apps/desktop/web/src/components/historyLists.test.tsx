import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { QueryClientProvider } from "@tanstack/react-query";
import type { ReactElement } from "react";
import { stubFetch } from "../api/testing";
import { formatMoney } from "../lib/format";
import { createQueryClient } from "../lib/queryClient";
import ExpenseScreen from "../pages/pengeluaran";
import { asOwnerInEachTest } from "./screenTesting";
import { StockCorrectionPanel } from "./stock/StockCorrectionPanel";
import { StockUsagePanel } from "./stock/StockUsagePanel";

asOwnerInEachTest();

/** The one row of a period: its product or note names the period asked for, its sum too. */
function periodPage(path: string, from: string | null) {
  const name = from === "2026-01-01" ? "Januari" : "Bulan ini";
  const cost = from === "2026-01-01" ? 2000 : 1000;
  const row = { id: "r1", product_id: "p1", product_name: name, qty_before: 1, qty_after: 2, qty_delta: 1, reason: "opname", qty_base: 1, total_cost: cost, created_at: "2026-01-05T10:00:00Z" };
  if (path === "/expenses") {
    const expense = { id: "e1", category_id: "c1", category_name: "Listrik", amount: cost, expense_date: "2026-01-05", payment_method: "tunai", note: name };
    return { items: [expense], total: 1, summary: { expense_total: cost, expense_count: 1 } };
  }
  if (path === "/stock-usages") return { items: [{ ...row, expense_date: "2026-01-05" }], total: 1, summary: { total_cost: cost, usage_count: 1 } };
  if (path === "/stock-adjustments") return { items: [row], total: 1 };
  return [];
}

const LISTS: [string, () => ReactElement, string | null][] = [
  ["the expenses", () => <ExpenseScreen />, "Total Pengeluaran"],
  ["the stock corrections", () => <StockCorrectionPanel />, null],
  ["the stock usages", () => <StockUsagePanel />, "Total Biaya HPP"],
];

describe("a history list while another period loads", () => {
  it.each(LISTS)("%s keep their rows and sums until the new ones come", async (_name, screenOf, figure) => {
    const waiting: (() => void)[] = [];
    let held = false;
    stubFetch(async (url) => {
      if (held) await new Promise<void>((go) => waiting.push(go));
      const u = new URL(url);
      return Response.json(periodPage(u.pathname, u.searchParams.get("date_from")));
    });
    render(<QueryClientProvider client={createQueryClient()}>{screenOf()}</QueryClientProvider>);
    const sum = () => (figure ? screen.getByTestId(`figure-${figure}`).textContent : null);
    expect(await screen.findByText("Bulan ini")).toBeTruthy();
    if (figure) expect(sum()).toBe(formatMoney(1000));

    held = true;
    fireEvent.change(screen.getByLabelText("Dari"), { target: { value: "01012026" } });
    fireEvent.click(screen.getByRole("button", { name: "Terapkan" }));
    await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(waiting.length).toBeGreaterThan(0);
    expect(screen.queryByText("Memuat...")).toBeNull();
    expect(screen.getByText("Bulan ini")).toBeTruthy();
    if (figure) expect(sum()).toBe(formatMoney(1000));

    held = false;
    await act(async () => waiting.splice(0).forEach((go) => go()));
    expect(await screen.findByText("Januari")).toBeTruthy();
    if (figure) expect(sum()).toBe(formatMoney(2000));
  });
});
