import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { QueryClient, QueryClientProvider, useQuery } from "@tanstack/react-query";
import type { ReactElement } from "react";
import { request } from "../api/client";
import { stubFetch, textReply } from "../api/testing";
import { CategoryTab } from "../pages/master/CategoryTab";
import { CUSTOMERS, PartnerTab, SUPPLIERS } from "../pages/master/PartnerTab";
import { UnitTab } from "../pages/master/UnitTab";
import PayablesScreen from "../pages/hutang";
import PurchasesScreen from "../pages/pembelian";
import ExpenseScreen from "../pages/pengeluaran";
import { PaymentMethodsPanel } from "../pages/pengaturan/PaymentMethodsPanel";
import { UsersTab } from "../pages/pengaturan/UsersTab";
import SalesScreen from "../pages/penjualan";
import ReceivablesScreen from "../pages/piutang";
import ProductScreen from "../pages/produk";
import { ListTable } from "./ListParts";
import { asOwnerInEachTest } from "./screenTesting";
import { StockCorrectionPanel } from "./stock/StockCorrectionPanel";
import { StockUsagePanel } from "./stock/StockUsagePanel";

const DISK_TEXT = "Gagal membaca database dari disk: disk I/O error (errno 5). Periksa disk, lalu coba lagi.";

asOwnerInEachTest();

/** The page's cache but with no second tries, so a failure shows at once. */
const quickClient = () => new QueryClient({ defaultOptions: { queries: { retry: false, staleTime: 5000 } } });

const renderWith = (client: QueryClient, ui: ReactElement) => render(<QueryClientProvider client={client}>{ui}</QueryClientProvider>);

function Goods({ enabled = true }: { enabled?: boolean }) {
  const list = useQuery({ queryKey: ["goods"], queryFn: () => request<string[]>("/goods"), enabled });
  const rows = list.data ?? [];
  return (
    <ListTable headers={["Nama"]} query={list} empty={rows.length ? null : "Belum ada barang"}>
      {rows.map((name) => (
        <tr key={name}>
          <td>{name}</td>
        </tr>
      ))}
    </ListTable>
  );
}

/** A server whose next answers the test sets: rows, or a refusal with the disk's text. */
function goodsServer() {
  let answer: () => Response = () => Response.json(["Teh"]);
  const sent = stubFetch(() => answer());
  return {
    sent,
    rows: (names: string[]) => (answer = () => Response.json(names)),
    fail: () => (answer = () => textReply(500, DISK_TEXT, "Internal Server Error")),
  };
}

describe("a list table whose load fails", () => {
  it("says the server's text with Coba lagi in place of the empty text, and the retry brings the rows", async () => {
    const server = goodsServer();
    server.fail();
    renderWith(quickClient(), <Goods />);
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toContain(DISK_TEXT);
    expect(screen.queryByText("Belum ada barang")).toBeNull();

    server.rows(["Teh", "Kopi"]);
    fireEvent.click(within(alert).getByRole("button", { name: "Coba lagi" }));
    expect(await screen.findByText("Kopi")).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(server.sent).toHaveLength(2);
  });

  it("keeps the rows of the earlier answer beside a reload that failed", async () => {
    const server = goodsServer();
    const client = quickClient();
    renderWith(client, <Goods />);
    expect(await screen.findByText("Teh")).toBeTruthy();

    server.fail();
    await act(() => client.refetchQueries({ queryKey: ["goods"] }));
    expect((await screen.findByRole("alert")).textContent).toContain(DISK_TEXT);
    expect(screen.getByText("Teh")).toBeTruthy();

    server.rows([]);
    fireEvent.click(screen.getByRole("button", { name: "Coba lagi" }));
    expect(await screen.findByText("Belum ada barang")).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("waits for nothing when its query is off", async () => {
    goodsServer();
    renderWith(quickClient(), <Goods enabled={false} />);
    expect(screen.getByText("Belum ada barang")).toBeTruthy();
    expect(screen.queryByText("Memuat...")).toBeNull();
  });
});

const noop = () => {};
const shared = { error: "", setError: noop, onDialog: noop };

// Every list screen, with the text it shows for no rows.
const SCREENS: [string, () => ReactElement, string][] = [
  ["receivables", () => <ReceivablesScreen />, "Belum ada piutang"],
  ["payables", () => <PayablesScreen />, "Belum ada hutang"],
  ["expenses", () => <ExpenseScreen />, "Belum ada pengeluaran pada periode ini"],
  ["stock corrections", () => <StockCorrectionPanel />, "Belum ada koreksi stok"],
  ["stock usages", () => <StockUsagePanel />, "Belum ada pemakaian barang"],
  ["sales", () => <SalesScreen />, "Belum ada penjualan"],
  ["purchases", () => <PurchasesScreen />, "Belum ada pembelian"],
  ["products", () => <ProductScreen />, "Tidak ada produk"],
  ["categories", () => <CategoryTab {...shared} />, "Belum ada kategori"],
  ["unit presets", () => <UnitTab {...shared} />, "Belum ada satuan"],
  ["customers", () => <PartnerTab kind={CUSTOMERS} {...shared} />, "Belum ada pelanggan"],
  ["suppliers", () => <PartnerTab kind={SUPPLIERS} {...shared} />, "Belum ada supplier"],
  ["users", () => <UsersTab />, "Belum ada user"],
  ["payment methods", () => <PaymentMethodsPanel />, "Belum ada metode bayar"],
];

describe("a list screen whose server refuses", () => {
  it.each(SCREENS)("%s say the failure, not that there is nothing", async (_name, screenOf, emptyText) => {
    stubFetch(() => textReply(500, DISK_TEXT, "Internal Server Error"));
    renderWith(quickClient(), screenOf());
    const alerts = await screen.findAllByRole("alert");
    expect(alerts.some((a) => a.textContent?.includes(DISK_TEXT) && within(a).queryByRole("button", { name: "Coba lagi" }))).toBe(true);
    expect(screen.queryByText(emptyText)).toBeNull();
    expect(screen.queryByText("Memuat...")).toBeNull();
  });
});
