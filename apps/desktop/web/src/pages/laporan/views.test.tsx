import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { QueryClientProvider, type QueryClient } from "@tanstack/react-query";
import { setBaseUrl } from "../../api/client";
import { markStale } from "../../api/stale";
import { stubFetch } from "../../api/testing";
import { formatMoney } from "../../lib/format";
import { createQueryClient } from "../../lib/queryClient";
import type { ReportFilters, ReportId } from "../../lib/report-docs";
import { ReportView } from "./views";

beforeEach(() => setBaseUrl("http://127.0.0.1:4789"));
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

/** One debt report page whose single row and sums carry `mark`. */
const debtPage = (invoice: string, amount: number) =>
  Response.json({
    date_from: "2026-01-01",
    date_to: "2026-01-31",
    page: 1,
    limit: 25,
    total: 1,
    items: [{ invoice_no: invoice, customer_name: "Budi", supplier_name: "CV Maju", amount, paid_amount: 0, remaining: amount, status: "unpaid", created_at: "2026-01-05" }],
    summary: { total_amount: amount, total_paid: 0, total_remaining: amount, receivable_count: 1, payable_count: 1 },
  });

/** A server whose answers wait until the test lets the next one go. */
function heldServer() {
  const waiting: (() => void)[] = [];
  let held = false;
  const sent = stubFetch(async (url) => {
    if (held) await new Promise<void>((go) => waiting.push(go));
    const search = new URL(url).searchParams.get("search");
    return debtPage(search ? `JL-${search}` : "JL-semua", search ? 2000 : 1000);
  });
  return {
    sent,
    hold: () => (held = true),
    release: async () => {
      held = false;
      await act(async () => {
        waiting.splice(0).forEach((go) => go());
        await new Promise((r) => setTimeout(r, 0));
      });
    },
  };
}

function renderReport(client: QueryClient, id: ReportId, filters: ReportFilters) {
  const view = (i: ReportId, f: ReportFilters) => (
    <QueryClientProvider client={client}>
      <ReportView id={i} filters={f} page={1} onPage={() => {}} />
    </QueryClientProvider>
  );
  const { rerender } = render(view(id, filters));
  return (i: ReportId, f: ReportFilters) => rerender(view(i, f));
}

const month: ReportFilters = { from: "2026-01-01", to: "2026-01-31", search: "", lowStockOnly: false };
const card = (label: string) => screen.queryByTestId(`card-${label}`)?.textContent;
const settle = () => act(() => new Promise((r) => setTimeout(r, 20)));

describe("a report view while it loads again", () => {
  it("keeps its rows and cards through a refetch and another search, and shows no other report's", async () => {
    const server = heldServer();
    const client = createQueryClient();
    const show = renderReport(client, "piutang", month);
    expect(await screen.findByText("JL-semua")).toBeTruthy();
    expect(card("Total Piutang")).toBe(formatMoney(1000));

    server.hold();
    await act(() => {
      void markStale([["report"]], client);
      return new Promise((r) => setTimeout(r, 20));
    });
    show("piutang", { ...month, search: "77" });
    await settle();
    expect(server.sent).toHaveLength(3);
    expect(screen.queryByText("Memuat...")).toBeNull();
    expect(screen.getByText("JL-semua")).toBeTruthy();
    expect(card("Total Piutang")).toBe(formatMoney(1000));

    await server.release();
    expect(await screen.findByText("JL-77")).toBeTruthy();
    expect(card("Total Piutang")).toBe(formatMoney(2000));

    // Another report has other columns: it waits for its own rows.
    server.hold();
    show("hutang", { ...month, search: "77" });
    await settle();
    expect(screen.getByText("Memuat...")).toBeTruthy();
    expect(screen.queryByText("JL-77")).toBeNull();
    expect(card("Total Piutang")).toBeUndefined();
    await server.release();
    expect(await screen.findByText("JL-77")).toBeTruthy();
    expect(card("Total Hutang")).toBe(formatMoney(2000));
  });
});
