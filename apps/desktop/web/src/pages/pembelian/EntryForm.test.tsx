import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { stubFetch } from "../../api/testing";
import { createQueryClient } from "../../lib/queryClient";
import { EntryForm } from "./EntryForm";
import type { Goods } from "./types";

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const goods = (id: string, name: string): Goods => ({
  id,
  name,
  product_type: "barang",
  price_buy_base: 1000,
  stock_base: 5,
  units: [{ id: `${id}-u`, unit_name: "pcs", conversion_factor: 1 }],
});
const list = [goods("a", "Mie Ayam"), goods("b", "Mie Bakso"), goods("c", "Mie Cabe"), goods("d", "Kopi")];

// jsdom lays nothing out.
Element.prototype.scrollIntoView = () => {};

function renderForm() {
  const notify = vi.fn();
  render(
    <QueryClientProvider client={createQueryClient()}>
      <EntryForm suppliers={[]} goods={list} goodsById={new Map(list.map((g) => [g.id, g]))} notify={notify} onSaved={() => {}} />
    </QueryClientProvider>,
  );
  const field = screen.getByLabelText("Scan / Cari Barcode") as HTMLInputElement;
  const key = (k: string) => fireEvent.keyDown(field, { key: k });
  const options = () => screen.queryByRole("listbox", { name: "Saran barang" })?.querySelectorAll("[role=option]") ?? [];
  const highlighted = () => [...options()].findIndex((o) => o.getAttribute("aria-selected") === "true");
  const lines = () => screen.queryAllByTestId("purchase-line").map((l) => l.textContent);
  return { field, key, options, highlighted, lines, notify };
}

describe("scan field keys", () => {
  it("arrows wrap around, Escape drops the highlight, a new text too; Enter takes the highlighted one", () => {
    const { field, key, options, highlighted, lines, notify } = renderForm();
    const sent = stubFetch();
    fireEvent.focus(field);
    fireEvent.change(field, { target: { value: "mie" } });
    expect(options()).toHaveLength(3);
    key("ArrowUp");
    expect(highlighted()).toBe(2);
    key("ArrowDown");
    expect(highlighted()).toBe(0);
    key("ArrowDown");
    key("ArrowDown");
    key("ArrowDown");
    expect(highlighted()).toBe(0);
    key("Escape");
    expect(highlighted()).toBe(-1);
    key("ArrowDown");
    fireEvent.change(field, { target: { value: "mie " } });
    expect(highlighted()).toBe(-1);
    key("ArrowUp");
    key("ArrowUp");
    key("Enter");
    expect(lines()).toEqual([expect.stringContaining("Mie Bakso")]);
    expect(notify).toHaveBeenLastCalledWith("Mie Bakso ditambahkan (pcs)");
    expect(field.value).toBe("");
    expect(sent).toEqual([]);
  });

  it("Enter takes the only suggestion without asking the server; blank text does nothing", () => {
    const { field, key, lines } = renderForm();
    const sent = stubFetch();
    fireEvent.change(field, { target: { value: "   " } });
    key("Enter");
    fireEvent.change(field, { target: { value: "kopi" } });
    key("Enter");
    expect(lines()).toEqual([expect.stringContaining("Kopi")]);
    expect(sent).toEqual([]);
  });

  it("Enter with several suggestions and none highlighted asks the server by barcode", async () => {
    const { field, key } = renderForm();
    const sent = stubFetch(() => Response.json([]));
    fireEvent.change(field, { target: { value: "mie" } });
    key("Enter");
    await vi.waitFor(() => expect(sent.map((s) => new URL(s.url).search)).toEqual(["?barcode=mie", "?search=mie&product_type=barang"]));
  });

  it("a lookup that answers after another scan adds to the lines as they are then and leaves the newer text", async () => {
    const { field, key, lines } = renderForm();
    let answer: (r: Response) => void = () => {};
    const late = goods("z", "Kecap Manis");
    stubFetch((url) => (url.includes("barcode=") ? new Promise<Response>((r) => (answer = r)) : Response.json([])));
    fireEvent.change(field, { target: { value: "899001" } });
    key("Enter");
    fireEvent.change(field, { target: { value: "kopi" } });
    key("Enter");
    fireEvent.change(field, { target: { value: "899002" } });
    answer(Response.json([late]));
    await vi.waitFor(() => expect(lines()).toEqual([expect.stringContaining("Kopi"), expect.stringContaining("Kecap Manis")]));
    expect(field.value).toBe("899002");
  });
});
