// The till: product grid with search and scan, the cart, payment, parked carts and the receipt.
// Built for the keyboard: one key layer (keys.ts) drives it, also while a field has the focus.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { keepPreviousData, useQuery, useQueryClient } from "@tanstack/react-query";
import { Image, ImageOff, Keyboard } from "lucide-react";
import { api, markStale, staleStock } from "../../api";
import type { Settings } from "../../api/types";
import { Button } from "../../components/ui/Button";
import { TextInput } from "../../components/ui/TextInput";
import { errorText, useNotice } from "../../components/useNotice";
import { formatMoney } from "../../lib/format";
import { belowCostText, namedUnits, taxBreakdown, type Product, type Unit } from "../../lib/pricing";
import { isCompleteDocument, printSaleReceipt, receiptOptionsFromSettings, type SaleReceiptInput } from "../../lib/receipt";
import { pollUntilRefused } from "../../lib/polling";
import { usePermissions } from "../../lib/usePermissions";
import { cartSubtotal, linesToSend, useCart, type CartLine, type CartState } from "../../stores/cart";
import { useSession } from "../../stores/session";
import { CartPanel, lineKey } from "./CartPanel";
import { PendingDialog, QuickCustomerDialog, ShortcutDialog, UnitDialog, type QuickCustomer } from "./Dialogs";
import { useTillKeys, type KeyAction } from "./keys";
import { PaymentDialog } from "./PaymentDialog";
import { changeText, latestProducts } from "./fresh";
import { amountAfterChoosing, cartBelowCost, dialogPayment, isCreditMethod, quickCash, type Payment, type PaymentMethod } from "./payment";
import { chipCategories, FilterChips, ProductGrid } from "./ProductGrid";
import type { Category, Customer, Parked, Restored, SaleReply, TillProduct } from "./types";

export const SHOW_IMAGES_KEY = "kelvarind_kasir_show_images";
export const PENDING_POLL_MS = 5000;
// Settings and the cart's prices are read again at least this often while the till is open.
export const FRESHEN_MS = 60_000;
const NOTICE_MS = 2500;
// Lists of other searches need not outlive the typing by long: a large shop's are large.
const GRID_GC_MS = 30_000;

const failed = (error: unknown) => errorText(error, "Request failed");

/** The cart's figures under the given settings (by default the session's of this moment). */
const figuresOf = (state: Pick<CartState, "items" | "discount">, settings: Settings | null = useSession.getState().settings) =>
  taxBreakdown(cartSubtotal(state.items), state.discount, settings?.tax_enabled === true, settings?.tax_rate ?? 0);

/** The grid's query: keyed by type, category and search text, parameters only when set. */
function gridOptions(type: string, category: string, search: string) {
  const query: Record<string, string> = {};
  if (type) query.product_type = type;
  if (category) query.category_id = category;
  if (search.trim() !== "") query.search = search;
  return {
    queryKey: ["products", "kasir", type, category, search],
    // A search typed past is cancelled: a large shop's early answers are large.
    queryFn: ({ signal }: { signal: AbortSignal }) => api.getProducts<TillProduct[]>(Object.keys(query).length ? query : undefined, { signal }),
    gcTime: GRID_GC_MS,
  };
}

export default function KasirPage() {
  const queryClient = useQueryClient();
  const settings = useSession((s) => s.settings);
  const { can } = usePermissions();
  const cart = useCart();

  const [search, setSearch] = useState("");
  const [type, setType] = useState("");
  const [category, setCategory] = useState("");
  const [showImages, setShowImages] = useState(() => localStorage.getItem(SHOW_IMAGES_KEY) !== "0");
  const [typing, setTyping] = useState<Record<string, string>>({});
  const [payOpen, setPayOpen] = useState(false);
  const [quickOpen, setQuickOpen] = useState(false);
  const [pendingOpen, setPendingOpen] = useState(false);
  const [shortcutsOpen, setShortcutsOpen] = useState(false);
  const [unitProduct, setUnitProduct] = useState<TillProduct | null>(null);
  const [methodId, setMethodId] = useState("tunai");
  const [amountText, setAmountText] = useState("");
  const [customerSearch, setCustomerSearch] = useState("");
  const [label, setLabel] = useState("");
  const [selling, setSelling] = useState(false);
  const [parking, setParking] = useState(false);
  const { notice, show: showNotice } = useNotice(NOTICE_MS);
  // Apart from the sale's notice, so a failed print never hides the change to hand back.
  const { notice: printNotice, show: showPrintNotice } = useNotice(NOTICE_MS * 2);
  // Set at once, before any redraw: a second Enter in the same moment must find them set.
  const saleBusy = useRef(false);
  const parkBusy = useRef(false);
  const searchRef = useRef<HTMLInputElement>(null);
  const discountRef = useRef<HTMLInputElement>(null);

  const grid = useQuery({ ...gridOptions(type, category, search), placeholderData: keepPreviousData });
  const products = useMemo(() => (Array.isArray(grid.data) ? grid.data : []), [grid.data]);
  const categories = useQuery({ queryKey: ["categories"], queryFn: () => api.getCategories<Category[]>() });
  const chips = useMemo(() => chipCategories(Array.isArray(categories.data) ? categories.data : []), [categories.data]);
  const methodsQuery = useQuery({ queryKey: ["payment-methods", "active"], queryFn: () => api.getPaymentMethods<PaymentMethod[]>(true) });
  const methods = useMemo(() => (Array.isArray(methodsQuery.data) ? methodsQuery.data : []), [methodsQuery.data]);
  const pending = useQuery({
    queryKey: ["pending"],
    queryFn: () => api.getPending<Parked[]>(),
    ...pollUntilRefused(PENDING_POLL_MS),
    enabled: can("pending.write"),
  });
  const parked = Array.isArray(pending.data) ? pending.data : [];

  // The products of the cart's lines, from the grid's current list.
  const cartIds = cart.items.map((l) => l.product_id).join("\n");
  const cartProducts = useMemo(() => {
    const ids = new Set(cartIds.split("\n"));
    const found = new Map<string, TillProduct>();
    for (const p of products) if (ids.has(p.id)) found.set(p.id, p);
    return found;
  }, [products, cartIds]);
  const productOf = (line: CartLine) => cartProducts.get(line.product_id);

  const figures = figuresOf(cart, settings);

  const method: PaymentMethod = methods.find((m) => m.id === methodId) ?? { id: methodId, name: methodId };
  const creditMethod = methods.find(isCreditMethod);

  // A dialog the frame opened while this screen was loading (the password dialog) keeps focus.
  useEffect(() => {
    if (!document.querySelector('[role="dialog"]')) searchRef.current?.focus();
  }, []);
  useEffect(() => {
    if (category && categories.data && !chips.some((c) => c.id === category)) setCategory("");
  }, [category, categories.data, chips]);
  // A method that is not (or no longer) active gives way to the first active one.
  useEffect(() => {
    if (!payOpen || !methods.length || methods.some((m) => m.id === methodId)) return;
    setMethodId((methods.find((m) => !isCreditMethod(m)) ?? methods[0]).id);
  }, [payOpen, methods, methodId]);

  // Another PC may change the tax or a price while this till stays open: read them again when the
  // window comes back and every minute; a sale under way reads them itself.
  const freshenRef = useRef(freshen);
  freshenRef.current = freshen;
  useEffect(() => {
    let running = false;
    const again = () => {
      if (running || saleBusy.current || document.visibilityState === "hidden") return;
      running = true;
      void freshenRef.current().finally(() => (running = false));
    };
    const timer = setInterval(again, FRESHEN_MS);
    window.addEventListener("focus", again);
    document.addEventListener("visibilitychange", again);
    return () => {
      clearInterval(timer);
      window.removeEventListener("focus", again);
      document.removeEventListener("visibilitychange", again);
    };
  }, []);

  const focusSearch = () => searchRef.current?.focus();
  const dropTyping = (key: string) =>
    setTyping((t) => {
      if (!(key in t)) return t;
      const next = { ...t };
      delete next[key];
      return next;
    });

  // Stable, so the grid's cards skip their redraw while the search text changes.
  const add = useCallback((product: Product, unit?: Unit) => {
    useCart.getState().add(product, unit);
    setSearch("");
    searchRef.current?.focus();
  }, []);
  const chooseType = useCallback((t: string) => {
    setType(t);
    setCategory("");
  }, []);
  const chooseCategory = useCallback((id: string) => {
    setCategory(id);
    setType("");
  }, []);

  async function scan(text: string) {
    const code = text.trim().replace(/\r/g, "");
    try {
      const byBarcode = await api.getProducts<TillProduct[]>({ barcode: code });
      if (byBarcode.length) {
        const product = byBarcode[0];
        add(product, product.units?.find((u) => (u.barcode ?? "").trim().replace(/\r/g, "") === code));
        return;
      }
      const found = await api.getProducts<TillProduct[]>({ search: code });
      if (found.length === 1) {
        if (namedUnits(found[0]).length > 1) setUnitProduct(found[0]);
        else add(found[0]);
        return;
      }
      showNotice("Barcode tidak ditemukan: " + code, "error");
    } catch (error) {
      showNotice(errorText(error, "Gagal mencari barcode"), "error");
    }
  }

  async function printStored(id: string) {
    try {
      const sale = await api.getSale<SaleReceiptInput & { id?: unknown }>(id);
      if (!isCompleteDocument(sale, id)) throw new Error("incomplete");
      const session = useSession.getState();
      await printSaleReceipt(sale, receiptOptionsFromSettings(session.settings, session.user?.name));
    } catch {
      showPrintNotice("Struk tidak dapat dicetak — lihat di Daftar Penjualan", "error");
    }
  }

  function complete(reply: SaleReply) {
    useCart.getState().clear();
    setPayOpen(false);
    setAmountText("");
    void staleStock(queryClient);
    void markStale([["sales"], ["receivables"]], queryClient);
    showNotice(`Transaksi ${reply.invoice_no} selesai` + (reply.change_amount > 0 ? ` — Kembalian ${formatMoney(reply.change_amount)}` : ""));
    if (useSession.getState().settings?.receipt_auto_print !== false) void printStored(reply.id);
    focusSearch();
  }

  /**
   * Lines restored from a parked cart carry the prices of the time of parking, while the sale is
   * priced from the catalogue of now: they are priced again, so the till shows and takes what
   * the server will store.
   */
  async function priceRestoredLines() {
    const restored = useCart.getState().items.filter((l) => !l.source);
    if (!restored.length) return;
    const byId = new Map(products.filter((p) => restored.some((l) => l.product_id === p.id)).map((p) => [p.id, p as Product]));
    const unknown = restored.filter((l) => !byId.has(l.product_id));
    if (unknown.length) for (const [id, p] of await latestProducts(unknown, (q) => api.getProducts(q))) byId.set(id, p);
    useCart.getState().reprice((id) => byId.get(id));
  }

  /**
   * The shop's settings and the cart's products as the server has them now, the cart priced
   * again from them. When the total moved, the till says why and answers `changed`: no money is taken
   * on a total the cashier has not seen. A failed read leaves what the till holds.
   */
  async function freshen(): Promise<{ changed: boolean; latest: Map<string, Product> }> {
    const settingsBefore = useSession.getState().settings;
    const totalBefore = figuresOf(useCart.getState()).total;
    const lines = useCart.getState().items;
    const [, latest] = await Promise.all([
      useSession.getState().loadSettings(),
      lines.length ? latestProducts(lines, (q) => api.getProducts(q)).catch(() => new Map<string, Product>()) : new Map<string, Product>(),
    ]);
    if (latest.size) useCart.getState().reprice((id) => latest.get(id));
    const now = useCart.getState();
    const totalAfter = figuresOf(now).total;
    const text = now.items.length ? changeText(settingsBefore, useSession.getState().settings, totalBefore, totalAfter) : null;
    if (!text) return { changed: false, latest };
    // A prefilled amount follows the total; an amount the cashier typed stays.
    setAmountText((t) => (t === String(totalBefore) ? String(totalAfter) : t));
    showNotice(text, "error");
    return { changed: true, latest };
  }

  /** One sale at a time; the cart of the moment of confirmation is what is sent. */
  async function sell(choose: (total: number, cart: CartState) => Payment) {
    if (saleBusy.current || !useCart.getState().items.length) return;
    saleBusy.current = true;
    setSelling(true);
    try {
      const { changed, latest } = await freshen();
      if (changed) return;
      const now = useCart.getState();
      const payment = choose(figuresOf(now).total, now);
      if ("refused" in payment) {
        showNotice(payment.refused, "error");
        return;
      }
      const warnings = await cartBelowCost(now.items, [...latest.values(), ...products], () => api.getProducts<Product[]>());
      if (warnings.length && !window.confirm(belowCostText(warnings))) return;
      const reply = await api.createSale<SaleReply>({
        ...(now.customerId ? { customer_id: now.customerId } : {}),
        items: linesToSend(now.items),
        discount: now.discount,
        ...payment,
      });
      complete(reply);
    } catch (error) {
      showNotice(failed(error), "error");
    } finally {
      saleBusy.current = false;
      setSelling(false);
    }
  }

  const confirmPayment = () => sell((total, now) => dialogPayment(method, amountText, total, !!now.customerId));
  const sellQuickCash = () => sell((total) => quickCash(total));
  /** Enter on a method's button: that method, with the amount choosing it gives, at once. */
  const confirmWith = (m: PaymentMethod) => {
    const amount = amountAfterChoosing(isCreditMethod(m), amountText, figures.total);
    setMethodId(m.id);
    setAmountText(amount);
    void sell((total, now) => dialogPayment(m, amount, total, !!now.customerId));
  };

  function openPayment(id: string, amount?: string) {
    setMethodId(id);
    setAmountText(amount ?? String(figures.total));
    setPayOpen(true);
    // The dialog shows the total of now before the cashier counts the money.
    void freshen();
  }

  function chooseMethod(m: PaymentMethod) {
    setMethodId(m.id);
    setAmountText(amountAfterChoosing(isCreditMethod(m), amountText, figures.total));
  }

  async function park() {
    if (parkBusy.current) return;
    const now = useCart.getState();
    if (!now.items.length) {
      showNotice("Keranjang kosong", "error");
      return;
    }
    parkBusy.current = true;
    setParking(true);
    try {
      await api.createPending({
        ...(label.trim() ? { label: label.trim() } : {}),
        ...(now.customerId ? { customer_id: now.customerId } : {}),
        items: linesToSend(now.items),
        discount: now.discount,
      });
      useCart.getState().clear();
      setLabel("");
      void queryClient.invalidateQueries({ queryKey: ["pending"] });
      showNotice("Pending tersimpan — siap layani pelanggan berikutnya");
      focusSearch();
    } catch (error) {
      showNotice(failed(error), "error");
    } finally {
      parkBusy.current = false;
      setParking(false);
    }
  }

  async function takeBack(id: string) {
    if (useCart.getState().items.length && !window.confirm("Keranjang aktif akan diganti. Lanjutkan?")) return;
    let restored: Restored;
    try {
      restored = await api.restorePending<Restored>(id);
    } catch {
      return;
    }
    useCart.getState().load(restored.items ?? [], restored.customer_id, restored.discount);
    void priceRestoredLines().catch(() => undefined);
    setTyping({});
    setPendingOpen(false);
    void queryClient.invalidateQueries({ queryKey: ["pending"] });
    showNotice("Pending dimuat ke keranjang");
    focusSearch();
  }

  const deleteParked = (id: string) =>
    api.deletePending(id).then(
      () => queryClient.invalidateQueries({ queryKey: ["pending"] }),
      () => undefined,
    );

  async function saveCustomer(body: QuickCustomer): Promise<boolean> {
    try {
      const reply = await api.createCustomer<{ id: string }>(body);
      void markStale([["customers"]], queryClient);
      useCart.getState().setCustomer(reply.id, body.name);
      setQuickOpen(false);
      showNotice(`Pelanggan "${body.name}" ditambahkan`);
      return true;
    } catch (error) {
      showNotice(failed(error), "error");
      return false;
    }
  }

  function stepActive(delta: number) {
    const { items, active } = useCart.getState();
    const line = items[active];
    if (!line || line.qty + delta < 1) return;
    dropTyping(lineKey(line));
    useCart.getState().setQuantity(active, line.qty + delta, productOf(line));
  }

  function onKey(action: KeyAction) {
    const { items, active } = useCart.getState();
    const hasLines = items.length > 0;
    switch (action) {
      case "shortcuts":
        return setShortcutsOpen((open) => !open);
      case "focusSearch":
        return focusSearch();
      case "park":
        return void park();
      case "pending":
        return setPendingOpen(true);
      case "pay":
        return hasLines ? openPayment("tunai") : undefined;
      case "quickCash":
        return hasLines ? void sellQuickCash() : undefined;
      case "credit":
        return hasLines && creditMethod ? openPayment(creditMethod.id, "0") : undefined;
      case "discount":
        discountRef.current?.focus();
        return discountRef.current?.select();
      case "clear":
        if (hasLines && window.confirm("Kosongkan keranjang?")) {
          useCart.getState().clear();
          setTyping({});
        }
        return;
      case "confirm":
        return void confirmPayment();
      case "increase":
        return stepActive(1);
      case "decrease":
        return stepActive(-1);
      case "remove":
        return hasLines ? useCart.getState().remove(active) : undefined;
      case "up":
        return useCart.getState().setActive(active - 1);
      case "down":
        return useCart.getState().setActive(active + 1);
    }
  }
  useTillKeys(() => payOpen && !quickOpen, onKey);

  const toggleImages = () => {
    localStorage.setItem(SHOW_IMAGES_KEY, showImages ? "0" : "1");
    setShowImages(!showImages);
  };

  return (
    <div className="flex h-full min-h-0">
      <section className="flex min-w-0 flex-1 flex-col gap-2 p-3">
        <div className="flex items-center gap-2">
          <TextInput
            ref={searchRef}
            aria-label="Cari produk"
            placeholder="Cari produk atau scan barcode (F2)"
            className="flex-1"
            value={search}
            onChange={(e) => {
              // The request leaves with the keystroke, not after the redraw it causes.
              void queryClient.prefetchQuery(gridOptions(type, category, e.target.value));
              setSearch(e.target.value);
            }}
            onKeyDown={(e) => {
              if (e.key !== "Enter" || search.trim() === "") return;
              e.preventDefault();
              void scan(search);
            }}
          />
          <Button variant="secondary" title={showImages ? "Sembunyikan gambar produk" : "Tampilkan gambar produk"} onClick={toggleImages}>
            {showImages ? <ImageOff className="h-4 w-4" /> : <Image className="h-4 w-4" />}
          </Button>
          <Button variant="secondary" title="F1" onClick={() => setShortcutsOpen((open) => !open)}>
            <Keyboard className="h-4 w-4" />
          </Button>
        </div>
        <FilterChips categories={chips} type={type} category={category} onType={chooseType} onCategory={chooseCategory} />
        <ProductGrid
          products={products}
          showImages={showImages}
          queryKey={`${type}\n${category}\n${search}`}
          shownSearch={grid.isPending || grid.isPlaceholderData ? undefined : search}
          loading={grid.isPending}
          onAdd={add}
        />
      </section>
      <CartPanel
        items={cart.items}
        active={cart.active}
        discount={cart.discount}
        figures={figures}
        taxRate={settings?.tax_rate ?? 0}
        parkedCount={parked.length}
        parking={parking}
        selling={selling}
        discountRef={discountRef}
        productOf={productOf}
        typing={typing}
        onTyping={(key, text) => (text === undefined ? dropTyping(key) : setTyping((t) => ({ ...t, [key]: text })))}
        onActive={(i) => useCart.getState().setActive(i)}
        onQuantity={(i, qty) => {
          const line = useCart.getState().items[i];
          if (line) useCart.getState().setQuantity(i, qty, productOf(line));
        }}
        onQuantityDone={focusSearch}
        onUnit={(i, unit, product) => {
          setTyping({});
          useCart.getState().changeUnit(i, unit, product);
        }}
        onRemove={(i) => useCart.getState().remove(i)}
        onDiscount={(d) => useCart.getState().setDiscount(d)}
        onPark={() => void park()}
        onPending={() => setPendingOpen(true)}
        onPay={() => openPayment("tunai")}
        onQuickCash={() => void sellQuickCash()}
      />

      <PaymentDialog
        open={payOpen}
        onClose={() => {
          setPayOpen(false);
          setCustomerSearch("");
        }}
        total={figures.total}
        methods={methods}
        method={method}
        onChooseMethod={chooseMethod}
        amountText={amountText}
        onAmountText={setAmountText}
        customerId={cart.customerId}
        customerName={cart.customerName}
        onChooseCustomer={(c?: Customer) => {
          useCart.getState().setCustomer(c?.id, c?.name);
          setCustomerSearch("");
        }}
        customerSearch={customerSearch}
        onCustomerSearch={setCustomerSearch}
        canAddCustomer={can("customers.write")}
        onAddCustomer={() => setQuickOpen(true)}
        selling={selling}
        onConfirm={() => void confirmPayment()}
        onConfirmWith={confirmWith}
      />
      <QuickCustomerDialog open={quickOpen} onClose={() => setQuickOpen(false)} onSave={saveCustomer} />
      <PendingDialog
        open={pendingOpen}
        onClose={() => setPendingOpen(false)}
        label={label}
        onLabel={setLabel}
        parked={parked}
        onTake={(id) => void takeBack(id)}
        onDelete={(id) => void deleteParked(id)}
      />
      <UnitDialog
        product={unitProduct}
        onClose={() => setUnitProduct(null)}
        onPick={(p, u) => {
          setUnitProduct(null);
          add(p, u);
        }}
      />
      <ShortcutDialog open={shortcutsOpen} onClose={() => setShortcutsOpen(false)} />
      {notice || printNotice ? (
        // Over the product grid's corner, clear of the cart's pay buttons.
        <div className="pointer-events-none fixed right-[27rem] bottom-4 z-[60] flex max-w-md flex-col items-end gap-2">
          {notice ? (
            <div
              role="status"
              data-kind={notice.kind}
              className={`rounded-lg px-4 py-3 text-sm text-white shadow-lg ${notice.kind === "error" ? "bg-red-700" : "bg-gray-900 dark:bg-gray-700"}`}
            >
              {notice.text}
            </div>
          ) : null}
          {printNotice ? (
            <div role="alert" className="rounded-lg bg-red-700 px-4 py-3 text-sm text-white shadow-lg">
              {printNotice.text}
            </div>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}
