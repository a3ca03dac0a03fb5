// The till: product grid with search and scan, the cart, payment, parked carts and the receipt.
// Built for the keyboard: one key layer (keys.ts) drives it, also while a field has the focus.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { keepPreviousData, useQuery, useQueryClient } from "@tanstack/react-query";
import { Image, ImageOff, Keyboard } from "lucide-react";
import { api, ApiError, markStale, staleStock } from "../../api";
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
import { QUIET_MS, SearchBursts } from "./burst";
import { CartPanel, lineKey } from "./CartPanel";
import { PendingDialog, QuickCustomerDialog, ShortcutDialog, UnitDialog, type QuickCustomer } from "./Dialogs";
import { useTillKeys, type KeyAction } from "./keys";
import { PaymentDialog } from "./PaymentDialog";
import { changeText, goneText, InOrder, latestProducts, PRICES_CHANGED_TEXT, readConflict } from "./fresh";
import { amountAfterChoosing, bigChange, cartBelowCost, dialogPayment, isCreditMethod, quickCash, type Payment, type PaymentMethod } from "./payment";
import { chipCategories, FilterChips, ProductGrid } from "./ProductGrid";
import { ScanQueue, type QueueState } from "./scanQueue";
import type { Category, Customer, Parked, Restored, SaleReply, TillProduct } from "./types";

export const SHOW_IMAGES_KEY = "kelvarind_kasir_show_images";
export const PENDING_POLL_MS = 5000;
// Settings and the cart's prices are read again at least this often while the till is open.
export const FRESHEN_MS = 60_000;
const NOTICE_MS = 2500;
const SELLING_SHOWN_AFTER_MS = 150;
// Lists of other searches need not outlive the typing by long: a large shop's are large.
const GRID_GC_MS = 30_000;

const failed = (error: unknown) => errorText(error, "Request failed");
const cleanCode = (text: string | null | undefined) => (text ?? "").trim().replace(/\r/g, "");
const productsOf = (q: Record<string, string | number>) => api.getProducts(q);
const listOf = (reply: unknown): TillProduct[] => (Array.isArray(reply) ? reply : []);
// Work that may wait: after the frame that shows what just happened, behind what that frame's
// own callbacks queued.
const afterPaint = (work: () => void) => requestAnimationFrame(() => setTimeout(() => setTimeout(work, 0), 0));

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
  // What the grid lists: the search text, except while a scanner is typing a code into it.
  const [gridSearch, setGridSearch] = useState("");
  const [scanState, setScanState] = useState<QueueState>({ waiting: 0, stalled: false });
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
  // The big change the first Enter showed (bigChange's key).
  const [armedChange, setArmedChange] = useState<string | null>(null);
  const { notice, show: showNotice } = useNotice(NOTICE_MS);
  // Apart from the sale's notice, so a failed print never hides the change to hand back.
  const { notice: printNotice, show: showPrintNotice } = useNotice(NOTICE_MS * 2);
  // Set at once, before any redraw: a second Enter in the same moment must find them set.
  const saleBusy = useRef(false);
  const parkBusy = useRef(false);
  const searchRef = useRef<HTMLInputElement>(null);
  const discountRef = useRef<HTMLInputElement>(null);
  const searchBursts = useRef(new SearchBursts()).current;
  const gridTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  // The unit choice a scan waits for.
  const unitChosen = useRef<(() => void) | null>(null);

  const grid = useQuery({ ...gridOptions(type, category, gridSearch), placeholderData: keepPreviousData });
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

  // What the payment dialog holds, read by a sale after it waited for the scans before it.
  const dialog = useRef({ open: payOpen, method, amountText, total: figures.total });
  dialog.current = { open: payOpen, method, amountText, total: figures.total };
  // A prefilled amount follows the total (a scan in the dialog, a new price); a typed one stays.
  const shownTotal = useRef(figures.total);
  useEffect(() => {
    const before = shownTotal.current;
    shownTotal.current = figures.total;
    if (before !== figures.total) setAmountText((t) => (t === String(before) ? String(figures.total) : t));
  }, [figures.total]);

  // Scans are looked up one after another, in the order they were typed.
  // The cart's products read again, their answers taken in the order they were asked.
  const priceReads = useRef(new InOrder()).current;
  const scanWork = useRef({ take: takeScan, failed: scanFailed });
  scanWork.current = { take: takeScan, failed: scanFailed };
  const scans = useRef<ScanQueue | null>(null);
  scans.current ??= new ScanQueue({
    take: (code, current) => scanWork.current.take(code, current),
    failed: (code, error) => scanWork.current.failed(code, error),
    changed: (state) => setScanState(state),
  });
  const queue = scans.current;
  // Leaving the till drops the scans not yet looked up, as a reload would.
  useEffect(() => () => queue.clear(), [queue]);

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
      if (running || saleBusy.current || queue.waiting || document.visibilityState === "hidden") return;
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
  const moveGrid = (text: string) => {
    clearTimeout(gridTimer.current);
    // The request leaves with the keystroke, not after the redraw it causes.
    void queryClient.prefetchQuery(gridOptions(type, category, text));
    setGridSearch(text);
  };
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
    setGridSearch("");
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

  /** Enter in the search field: its text is one code, and the field is free for the next at once. */
  function enterCode(text: string) {
    const code = cleanCode(text);
    setSearch("");
    moveGrid("");
    if (code) queue.push(code);
  }

  async function takeScan(code: string, current: () => boolean) {
    const byBarcode = listOf(await api.getProducts<TillProduct[]>({ barcode: code }));
    if (!current()) return;
    if (byBarcode.length) {
      const product = byBarcode[0];
      useCart.getState().add(product, product.units?.find((u) => cleanCode(u.barcode) === code));
      return;
    }
    const found = listOf(await api.getProducts<TillProduct[]>({ search: code }));
    if (!current()) return;
    if (found.length === 1) {
      if (namedUnits(found[0]).length > 1) await chooseUnit(found[0]);
      else useCart.getState().add(found[0]);
      return;
    }
    showNotice("Barcode tidak ditemukan: " + code, "error");
    // A name typed by hand comes back selected, its matches in the grid; the next key or scan
    // replaces it, so it is never joined to the next code.
    const field = searchRef.current;
    if (queue.waiting === 1 && field && document.activeElement === field && field.value === "") {
      flushSync(() => setSearch(code));
      field.select();
      moveGrid(code);
    }
  }

  function scanFailed(_code: string, error: unknown) {
    showNotice(errorText(error, "Gagal mencari barcode"), "error");
  }

  /** The unit choice for a scan found by name; later scans wait until it is made or closed. */
  function chooseUnit(product: TillProduct): Promise<void> {
    unitChosen.current?.();
    return new Promise((resolve) => {
      unitChosen.current = resolve;
      setUnitProduct(product);
    });
  }
  const unitDone = () => {
    setUnitProduct(null);
    const resolve = unitChosen.current;
    unitChosen.current = null;
    resolve?.();
  };

  /** The receipt from the sale's reply (an older server answers less: then the stored sale). */
  async function printSale(reply: SaleReply) {
    try {
      const sale = isCompleteDocument(reply, reply.id) ? reply : await api.getSale<SaleReceiptInput & { id?: unknown }>(reply.id);
      if (!isCompleteDocument(sale, reply.id)) throw new Error("incomplete");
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
    setArmedChange(null);
    showNotice(`Transaksi ${reply.invoice_no} selesai` + (reply.change_amount > 0 ? ` — Kembalian ${formatMoney(reply.change_amount)}` : ""));
    focusSearch();
    // The notice first; then the lists that follow stock and sales, and the receipt.
    afterPaint(() => {
      void staleStock(queryClient);
      void markStale([["sales"], ["receivables"]], queryClient);
      if (useSession.getState().settings?.receipt_auto_print !== false) void printSale(reply);
    });
  }

  /**
   * Lines restored from a parked cart carry the prices of the time of parking, while the sale is
   * priced from the catalogue of now: they are priced again, so the till shows and takes what
   * the server will store.
   */
  async function priceRestoredLines() {
    const restored = useCart.getState().items.filter((l) => !l.source);
    const latest = restored.length ? await priceReads.read(() => latestProducts(restored, productsOf)) : null;
    if (latest) useCart.getState().reprice(latest.value);
  }

  /**
   * Prices the cart again from the catalogue of now, with the settings `readSettings` brings (or
   * hands back to be taken with the prices), and says what moved since `settingsBefore` (by
   * default those of this moment): lines gone (those newly gone, unless `allGone`), else the tax
   * or the prices, else `otherwise`.
   */
  async function reprice(
    readSettings: () => Promise<(() => void) | void>,
    otherwise: string | null = null,
    allGone = false,
    settingsBefore = useSession.getState().settings,
  ) {
    const lines = useCart.getState().items;
    const none = { value: null };
    const [takeSettings, read] = await Promise.all([readSettings(), lines.length ? priceReads.read(() => latestProducts(lines, productsOf)).catch(() => none) : none]);
    takeSettings?.();
    // Overtaken: the later read has priced the cart and said what moved.
    if (!read) return;
    const latest = read.value;
    // Before and after on the same lines: scans that came meanwhile are no change of price.
    const before = useCart.getState();
    const totalBefore = figuresOf(before, settingsBefore).total;
    const wasGone = new Set(allGone ? [] : before.items.filter((l) => l.unavailable).map(lineKey));
    if (latest) useCart.getState().reprice(latest);
    const now = useCart.getState();
    if (!now.items.length) return;
    const text =
      goneText(now.items.filter((l) => l.unavailable && !wasGone.has(lineKey(l)))) ??
      changeText(settingsBefore, useSession.getState().settings, totalBefore, figuresOf(now).total) ??
      otherwise;
    if (text) showNotice(text, "error");
  }

  /** The shop's settings and the cart's products as the server has them now. A failed read leaves what the till holds. */
  function freshen() {
    return reprice(async () => {
      await useSession.getState().loadSettings();
    });
  }

  /**
   * The server did not store the sale: a line is gone, or its total is not the one shown. What
   * moved is told against the settings the sale was sent with: a read of the minute that landed
   * meanwhile changed the figures too, but not what the cashier was shown.
   */
  function takeConflict(body: unknown, sentWith: Settings | null) {
    const { tax_enabled, tax_rate } = readConflict(body);
    // The answer's tax is taken with the prices read after it, in one redraw: a total shown
    // before the sale is over would take a press that sends nothing.
    const settings = async () => {
      const session = useSession.getState();
      if (session.settings && tax_enabled !== undefined && tax_rate !== undefined) {
        const now = session.settings;
        return () => useSession.getState().setSettings({ ...(useSession.getState().settings ?? now), tax_enabled, tax_rate });
      }
      await session.loadSettings();
    };
    return reprice(settings, PRICES_CHANGED_TEXT, true, sentWith);
  }

  type SaleKind = { quick: true } | { dialog: true; method?: PaymentMethod };

  /**
   * The payment of a sale, from the dialog as it is now. A prefilled amount (the total the dialog
   * showed) pays the total of now: scans may have raised it since.
   */
  function paymentOf(kind: SaleKind, total: number, now: CartState): Payment | { armed: string } {
    if ("quick" in kind) return quickCash(total);
    const d = dialog.current;
    const m = kind.method ?? d.method;
    let text = d.amountText === String(d.total) ? String(total) : d.amountText;
    if (kind.method) text = amountAfterChoosing(isCreditMethod(m), text, total);
    const payment = dialogPayment(m, text, total, !!now.customerId);
    const big = "refused" in payment ? null : bigChange(m, text, total);
    // A change above the total and above Rp 1.000.000 needs a second Enter.
    if (big && armedRef.current !== big.key) return { armed: big.key };
    return payment;
  }
  const armedRef = useRef(armedChange);
  armedRef.current = armedChange;

  /**
   * One sale at a time, once the scans before it are in the cart; scans that come while it is
   * under way wait for it and go into the next cart. The sale carries the total the till shows:
   * the server stores it only at that total.
   */
  async function sell(kind: SaleKind) {
    if (saleBusy.current) return;
    saleBusy.current = true;
    try {
      await queue.exclusive(async () => {
        const now = useCart.getState();
        if (!now.items.length || ("dialog" in kind && !dialog.current.open)) return;
        const gone = goneText(now.items);
        if (gone) return showNotice(gone, "error");
        // The settings the total is worked out with, and the sale sent at.
        const sentWith = useSession.getState().settings;
        const total = figuresOf(now, sentWith).total;
        const payment = paymentOf(kind, total, now);
        if ("armed" in payment) return setArmedChange(payment.armed);
        if ("refused" in payment) return showNotice(payment.refused, "error");
        const warnings = await cartBelowCost(now.items, (lines) => latestProducts(lines, productsOf));
        if (warnings.length && !window.confirm(belowCostText(warnings))) return;
        try {
          const sent = api.createSale<SaleReply>({
            ...(now.customerId ? { customer_id: now.customerId } : {}),
            items: linesToSend(now.items),
            discount: now.discount,
            ...payment,
            expected_total: total,
          });
          // Shown only when the answer is slow in coming: a redraw meanwhile holds the page up when
          // the answer arrives (further presses send nothing either way).
          const showSelling = setTimeout(() => setSelling(true), SELLING_SHOWN_AFTER_MS);
          const reply = await sent.finally(() => clearTimeout(showSelling));
          // One redraw for the end of the sale and its notice.
          setSelling(false);
          complete(reply);
        } catch (error) {
          if (error instanceof ApiError && error.status === 409) await takeConflict(error.body, sentWith);
          else showNotice(failed(error), "error");
        }
      });
    } catch (error) {
      showNotice(failed(error), "error");
    } finally {
      saleBusy.current = false;
      setSelling(false);
    }
  }

  const confirmPayment = () => sell({ dialog: true });
  const sellQuickCash = () => sell({ quick: true });
  /** Enter on a method's button: that method, with the amount choosing it gives, at once. */
  const confirmWith = (m: PaymentMethod) => {
    setMethodId(m.id);
    setAmountText(amountAfterChoosing(isCreditMethod(m), amountText, figures.total));
    void sell({ dialog: true, method: m });
  };

  /** Once the scans before it are in the cart; the keys open it only on a cart with lines. */
  async function openPayment(id: string, amount?: string, evenEmpty = false) {
    await queue.idle();
    const now = useCart.getState();
    if (!now.items.length && !evenEmpty) return;
    setMethodId(id);
    setAmountText(amount ?? String(figuresOf(now).total));
    setArmedChange(null);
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
    parkBusy.current = true;
    setParking(true);
    try {
      await queue.exclusive(() => parkNow());
    } finally {
      parkBusy.current = false;
      setParking(false);
    }
  }

  async function parkNow() {
    const now = useCart.getState();
    if (!now.items.length) {
      showNotice("Keranjang kosong", "error");
      return;
    }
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
    }
  }

  // The scans before it belong to the cart it replaces.
  const takeBack = (id: string) => queue.exclusive(() => takeBackNow(id));

  async function takeBackNow(id: string) {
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
        return void openPayment("tunai");
      case "quickCash":
        return void sellQuickCash();
      case "credit":
        return creditMethod ? void openPayment(creditMethod.id, "0") : undefined;
      case "discount":
        discountRef.current?.focus();
        return discountRef.current?.select();
      case "clear":
        if (hasLines && window.confirm("Kosongkan keranjang?")) {
          queue.clear();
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
  useTillKeys(() => payOpen && !quickOpen, onKey, { searchField: () => searchRef.current, searchBursts, onScan: (code) => queue.push(code) });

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
              const text = e.target.value;
              setSearch(text);
              clearTimeout(gridTimer.current);
              // A scanner typing a code: the grid waits for its end rather than asking for every digit.
              if (searchBursts.burst) gridTimer.current = setTimeout(() => moveGrid(text), QUIET_MS);
              else moveGrid(text);
            }}
            onKeyDown={(e) => {
              if (e.key !== "Enter" || e.currentTarget.value.trim() === "") return;
              e.preventDefault();
              enterCode(e.currentTarget.value);
            }}
          />
          <span className="text-xs whitespace-nowrap text-gray-500" data-testid="scan-queue" data-waiting={scanState.waiting} data-stalled={scanState.stalled || undefined}>
            {scanState.stalled
              ? `Server tidak menjawab — ${scanState.waiting} scan menunggu`
              : scanState.waiting > 1
                ? `${scanState.waiting} scan diproses`
                : ""}
          </span>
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
          queryKey={`${type}\n${category}\n${gridSearch}`}
          shownSearch={grid.isPending || grid.isPlaceholderData ? undefined : gridSearch}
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
        onPay={() => void openPayment("tunai", undefined, true)}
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
        onAmountText={(text) => {
          setAmountText(text);
          setArmedChange(null);
        }}
        armedChange={armedChange}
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
        onClose={unitDone}
        onPick={(p, u) => {
          useCart.getState().add(p, u);
          unitDone();
          focusSearch();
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
