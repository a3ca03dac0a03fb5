// The till: product grid with search and scan, the cart, payment, parked carts and the receipt.
// Built for the keyboard: one key layer (keys.ts) drives it, also while a field has the focus.
// A closed cart is sealed and sold as it was closed (checkout.ts), kept by the page until the
// server has said whether it holds it (keptSale.ts), and sent as the cashier it belongs to
// (resend.ts). What the payment's amount was typed as is read when Enter or Tab ends it (typed.ts,
// answers.ts); what a sale's end is told as comes from outcome.ts; a code several products hold
// is the cashier's to pick (codes.ts).
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { keepPreviousData, useQuery, useQueryClient } from "@tanstack/react-query";
import { Image, ImageOff, Keyboard } from "lucide-react";
import { api, KEPT_SALE_IN_DOUBT_TEXT, markStale, SALE_IN_DOUBT_TEXT, staleStock } from "../../api";
import { useStorageAlert } from "../../components/StorageAlert";
import { Button } from "../../components/ui/Button";
import { focusables } from "../../components/ui/Dialog";
import { TextInput } from "../../components/ui/TextInput";
import { errorText, useNotice } from "../../components/useNotice";
import { belowCostText, namedUnits, type Product, type Unit } from "../../lib/pricing";
import { isCompleteDocument, printSaleReceipt, receiptOptionsFromSettings, type SaleReceiptInput } from "../../lib/receipt";
import { pollUntilRefused } from "../../lib/polling";
import { usePermissions } from "../../lib/usePermissions";
import { newKey } from "../../lib/uuid";
import { linesToSend, useCart, type CartLine, type CartState } from "../../stores/cart";
import { useSession } from "../../stores/session";
import { AmountAnswers } from "./answers";
import { QUIET_MS, SearchBursts, TypedTail } from "./burst";
import { CartPanel, lineKey } from "./CartPanel";
import { cartFigures, Checkout, MISSED_SCAN_TEXT, type Phase, type SaleOutcome } from "./checkout";
import { cleanCode, holdersOf, type Holder } from "./codes";
import { ChoiceDialog, PendingDialog, QuickCustomerDialog, ShortcutDialog, type Choice, type QuickCustomer } from "./Dialogs";
import { forgetSale, keepSale } from "./keptSale";
import { useTillKeys, type KeyAction } from "./keys";
import { DROP_NONE_TEXT, DROP_UNKNOWN_TEXT, RESTORED_TEXT, saleStateText, soldText, tellingOf } from "./outcome";
import { AMOUNT_FIELD_MARKER, type Asked } from "./typed";
import { PaymentDialog } from "./PaymentDialog";
import { amountAfterChoosing, amountText as amountShown, cartBelowCost, FOLLOWS_TOTAL, isCreditMethod, quickCash, salePayment, type Amount, type Paid, type PaymentMethod } from "./payment";
import { chipCategories, FilterChips, ProductGrid } from "./ProductGrid";
import { InDoubtBox, TillNotices, UnkeptBox, WaitingBox } from "./SaleBoxes";
import { ScanQueue, type QueueState } from "./scanQueue";
import type { Category, Customer, Parked, Restored, SaleReply, TillProduct } from "./types";
import { useFollow } from "./useFollow";
import { cashierNow, useResend } from "./useResend";

export { FRESHEN_MS } from "./useFollow";
export const SHOW_IMAGES_KEY = "kelvarind_kasir_show_images";
export const PENDING_POLL_MS = 5000;
const NOTICE_MS = 2500;
// Lists of other searches need not outlive the typing by long: a large shop's are large.
const GRID_GC_MS = 30_000;
const SEVERAL_TEXT = "Lebih dari satu produk cocok: ";
const NOT_FOUND_TEXT = "Barcode tidak ditemukan: ";

const failed = (error: unknown) => errorText(error, "Request failed");
const listOf = (reply: unknown): TillProduct[] => (Array.isArray(reply) ? reply : []);
// Work that may wait: after the frame that shows what just happened, behind what that frame's
// own callbacks queued.
const afterPaint = (work: () => void) => requestAnimationFrame(() => setTimeout(() => setTimeout(work, 0), 0));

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

type SaleKind = { quick: true } | { dialog: true; method?: PaymentMethod };

/** Once a sale is stored the disk takes writes again: the texts of refused writes and doubtful sales go from the bar. */
function storageWorks() {
  useStorageAlert.setState((s) => {
    const told = s.told.filter((t) => t.kind !== "refused" && t.text !== SALE_IN_DOUBT_TEXT && t.text !== KEPT_SALE_IN_DOUBT_TEXT);
    return told.length === s.told.length ? s : { told };
  });
}

/** The element Tab would move to after `from`. */
function focusAfter(from: HTMLElement) {
  const items = focusables(document.body);
  items[(items.indexOf(from) + 1) % items.length]?.focus();
}

export default function KasirPage() {
  const queryClient = useQueryClient();
  const settings = useSession((s) => s.settings);
  const { can } = usePermissions();
  const cart = useCart();

  const [search, setSearch] = useState("");
  // What the grid lists: the search text, except while a scanner is typing a code into it.
  const [gridSearch, setGridSearch] = useState("");
  const [scanState, setScanState] = useState<QueueState>({ waiting: 0, held: 0, stalled: false });
  const [phase, setPhase] = useState<Phase>("idle");
  const [type, setType] = useState("");
  const [category, setCategory] = useState("");
  const [showImages, setShowImages] = useState(() => localStorage.getItem(SHOW_IMAGES_KEY) !== "0");
  const [typing, setTyping] = useState<Record<string, string>>({});
  const [payOpen, setPayOpen] = useState(false);
  const [quickOpen, setQuickOpen] = useState(false);
  const [pendingOpen, setPendingOpen] = useState(false);
  const [shortcutsOpen, setShortcutsOpen] = useState(false);
  // The unit or product the cashier is asked to pick.
  const [choice, setChoice] = useState<Choice | null>(null);
  const [methodId, setMethodId] = useState("tunai");
  const [amount, setAmount] = useState<Amount>(FOLLOWS_TOTAL);
  const [customerSearch, setCustomerSearch] = useState("");
  const [label, setLabel] = useState("");
  const [parking, setParking] = useState(false);
  // The big change the first Enter showed (bigChange's key).
  const [armedChange, setArmedChange] = useState<string | null>(null);
  const { notice, show: showNotice } = useNotice(NOTICE_MS);
  // Apart from the sale's notice, so a failed print never hides the change to hand back.
  const { notice: printNotice, show: showPrintNotice } = useNotice(NOTICE_MS * 2);
  // How a sale of before a reload ended: left longer, since nobody pressed anything for it.
  const { notice: restoredNotice, show: showRestored } = useNotice(NOTICE_MS * 4);
  // The payment's amount: its keys, timed, and the question asked about what was typed.
  const amountTail = useRef(new TypedTail()).current;
  const [asked, setAsked] = useState<Asked<Holder[]> | null>(null);
  // The sealed sale could not be written to this PC's storage.
  const [unkept, setUnkept] = useState(false);
  const searchRef = useRef<HTMLInputElement>(null);
  const discountRef = useRef<HTMLInputElement>(null);
  const searchBursts = useRef(new SearchBursts()).current;
  const gridTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  // The choice a scan waits for.
  const chosen = useRef<((picked: boolean) => void) | null>(null);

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

  const figures = cartFigures(cart, settings);

  const method: PaymentMethod = methods.find((m) => m.id === methodId) ?? { id: methodId, name: methodId };
  const creditMethod = methods.find(isCreditMethod);
  const amountText = amountShown(amount, figures.total);

  // What the payment dialog holds, read by a sale once the scans before it are in the cart.
  const dialog = useRef({ open: payOpen, method, amount });
  dialog.current = { open: payOpen, method, amount };
  const armedRef = useRef(armedChange);
  armedRef.current = armedChange;
  // What was typed into the amount, read at its Enter or Tab; the screen's parts of that work are
  // those of the latest render.
  const answerWork = useRef({ add: addHolders, notFound: (code: string) => showNotice(NOT_FOUND_TEXT + code, "error") });
  answerWork.current = { add: addHolders, notFound: (code: string) => showNotice(NOT_FOUND_TEXT + code, "error") };
  const answersRef = useRef<AmountAnswers | null>(null);
  answersRef.current ??= new AmountAnswers({
    turn: (read) => scans.current!.read(read),
    tail: (text) => amountTail.tail(text),
    resetTail: () => amountTail.reset(),
    holders: holdersOfCode,
    now: () => ({ ...dialog.current, total: cartFigures(useCart.getState(), useSession.getState().settings).total }),
    show: setAsked,
    // Drawn at once: the next key goes into the field as it now is.
    setAmount: (next) => flushSync(() => setAmount(next)),
    select: () => document.activeElement === amountField() && amountField()?.select(),
    add: (holders, code) => tills.current!.add(() => answerWork.current.add(holders, code)),
    notFound: (code) => answerWork.current.notFound(code),
    failed: (text, error) => scanFailed(text, error),
  });
  const answers = answersRef.current;

  // Scans are looked up one after another, in the order they were typed.
  const scanWork = useRef({ take: takeScan, failed: scanFailed });
  scanWork.current = { take: takeScan, failed: scanFailed };
  const scans = useRef<ScanQueue | null>(null);
  scans.current ??= new ScanQueue({
    take: (code, current, probe) => scanWork.current.take(code, current, probe),
    failed: (code, error) => scanWork.current.failed(code, error),
    // The same counts again render nothing: a sale's seal reports twice before its request.
    changed: (state) => setScanState((was) => (was.waiting === state.waiting && was.held === state.held && was.stalled === state.stalled ? was : state)),
  });
  const queue = scans.current;
  const completeRef = useRef(complete);
  completeRef.current = complete;
  const tills = useRef<Checkout | null>(null);
  tills.current ??= new Checkout({
    queue,
    cart: () => useCart.getState(),
    clearCart: () => useCart.getState().clear(),
    settings: () => useSession.getState().settings,
    post: (body, key) => api.createSale<SaleReply>(body, key),
    newKey,
    sold: (reply, restored) => completeRef.current(reply, restored),
    changed: setPhase,
    keep: keepSale,
    forget: forgetSale,
    kept: (kept) => setUnkept(!kept),
    cashier: cashierNow,
  });
  const till = tills.current;
  // Leaving the till drops the scans not yet looked up, as a reload would.
  useEffect(() => () => queue.clear(), [queue]);

  const follow = useFollow(
    (text) => showNotice(text, "error"),
    () => till.frozen || queue.waiting > 0,
  );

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

  // Stable, so the grid's cards skip their redraw while the search text changes. Into the cart
  // at hand, or the next one while this one is being sold.
  const add = useCallback(
    (product: Product, unit?: Unit) => {
      till.add(() => useCart.getState().add(product, unit));
      setSearch("");
      setGridSearch("");
      searchRef.current?.focus();
    },
    [till],
  );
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

  /** A text typed by hand that is no single product's code comes back selected, its matches in the grid. */
  function searchAgain(code: string): boolean {
    const field = searchRef.current;
    if (queue.waiting !== 1 || !field || document.activeElement !== field || field.value !== "") return false;
    flushSync(() => setSearch(code));
    field.select();
    moveGrid(code);
    return true;
  }

  /** The products and units whose barcode or code `code` is exactly. */
  async function holdersOfCode(code: string): Promise<Holder[]> {
    return holdersOf(listOf(await api.getProducts<TillProduct[]>({ barcode: code })), code);
  }

  /** A code's products into the cart: the one, or the cashier's pick of several; true once one is in. */
  function addHolders(holders: Holder[], code: string): Promise<boolean> {
    if (holders.length === 1) {
      useCart.getState().add(holders[0].product, holders[0].unit);
      return Promise.resolve(true);
    }
    return choose({ title: `Pilih produk — ${code}`, note: `Kode ${code} dipakai lebih dari satu produk. Pilih yang dijual:`, holders });
  }

  async function takeScan(code: string, current: () => boolean, probe: boolean): Promise<boolean> {
    const holders = await holdersOfCode(code);
    if (!current()) return false;
    // A code several products hold was a code all the same, also when it may have been typed.
    if (holders.length) return (await addHolders(holders, code)) || (probe && holders.length > 1);
    // A text that may have been typed is a scan only as a product's own code.
    if (probe) return false;
    const found = listOf(await api.getProducts<TillProduct[]>({ search: code }));
    if (!current()) return false;
    if (found.length === 1) {
      const units = namedUnits(found[0]);
      if (units.length > 1) return choose({ title: `Pilih satuan — ${found[0].name}`, holders: units.map((unit) => ({ product: found[0], unit })) });
      useCart.getState().add(found[0]);
      return true;
    }
    // Several names match: the cashier picks from the grid; the next key or scan replaces the text.
    if (found.length > 1) {
      if (!searchAgain(code)) showNotice(SEVERAL_TEXT + code, "error");
      return false;
    }
    showNotice(NOT_FOUND_TEXT + code, "error");
    searchAgain(code);
    return false;
  }

  function scanFailed(_code: string, error: unknown) {
    showNotice(errorText(error, "Gagal mencari barcode"), "error");
  }

  /** The cashier's pick of a unit or a product; later scans wait until it is made or closed. */
  function choose(next: Choice): Promise<boolean> {
    chosen.current?.(false);
    return new Promise((resolve) => {
      chosen.current = resolve;
      setChoice(next);
    });
  }
  const choiceDone = (picked: boolean) => {
    setChoice(null);
    const resolve = chosen.current;
    chosen.current = null;
    resolve?.(picked);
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

  function complete(reply: SaleReply, restored = false) {
    setPayOpen(false);
    setAmount(FOLLOWS_TOTAL);
    setArmedChange(null);
    answers.done();
    setTyping({});
    storageWorks();
    const text = soldText(reply);
    if (restored) showRestored(RESTORED_TEXT + text);
    else showNotice(text);
    focusSearch();
    // The notice first; then the lists that follow stock and sales, and the receipt.
    afterPaint(() => {
      void staleStock(queryClient);
      void markStale([["sales"], ["receivables"]], queryClient);
      if (useSession.getState().settings?.receipt_auto_print !== false) void printSale(reply);
    });
  }

  /** The payment of the sealed cart at its total (salePayment); null, said on screen, when none is sent. */
  function paymentOf(kind: SaleKind, now: CartState, total: number): Paid | null {
    const payment = "quick" in kind ? quickCash(total) : salePayment(dialog.current, kind.method, total, !!now.customerId, armedRef.current);
    if (!payment) return null;
    if ("refused" in payment) showNotice(payment.refused, "error");
    else if ("arm" in payment) setArmedChange(payment.arm);
    else return payment;
    return null;
  }

  async function goOn(now: CartState) {
    const warnings = await cartBelowCost(now.items, follow.productsOfLines);
    return !warnings.length || window.confirm(belowCostText(warnings));
  }

  function told(outcome: SaleOutcome | { missed: true } | { gone: string }, restored = false) {
    const telling = tellingOf(outcome, restored);
    if ("quiet" in telling) return;
    if ("conflict" in telling) return void follow.takeConflict(telling.conflict, telling.settings);
    if ("restored" in telling) return showRestored(telling.restored);
    // A sale that may be stored stays in front of the cashier, sealed with its key, in its box.
    if ("inDoubt" in telling) setPayOpen(false);
    if (telling.error) showNotice(telling.error, "error");
  }

  /** The cart as it is at the press, once the scans before it are in; one sale at a time. */
  async function sell(kind: SaleKind) {
    try {
      const restored = till.restored;
      const outcome = await till.sell(
        (now, total) => paymentOf(kind, now, total),
        (now) => goOn(now),
      );
      if (outcome) told(outcome, restored);
    } catch (error) {
      showNotice(failed(error), "error");
    }
  }

  /** The amount field takes `text` as typed. */
  function typeAmount(text: string) {
    answers.typed(amount, amountText, text);
    setArmedChange(null);
  }

  const amountField = () => document.querySelector<HTMLInputElement>(`[${AMOUNT_FIELD_MARKER}]`);

  async function confirmPayment() {
    const d = dialog.current;
    if (await answers.read(d.method, d.amount)) await sell({ dialog: true });
  }
  const sellQuickCash = () => sell({ quick: true });
  /** Enter on a method's button: that method, with the amount choosing it gives, at once. */
  const confirmWith = async (m: PaymentMethod) => {
    const next = amountAfterChoosing(isCreditMethod(m), amount);
    setMethodId(m.id);
    setAmount(next);
    if (next.typed && next !== amount) answers.given(next.text);
    if (await answers.read(m, next)) await sell({ dialog: true, method: m });
  };
  /** Tab in the amount: a text typed is read first; as the amount, the focus goes on as Tab's would. */
  function amountTab(): boolean {
    const d = dialog.current;
    if (!d.open || !answers.unread(d.amount)) return false;
    void answers.read(d.method, d.amount).then((isAmount) => {
      const field = amountField();
      const panel = field?.closest<HTMLElement>('[role="dialog"]');
      if (!isAmount || !field || !panel || document.activeElement !== field) return;
      const items = focusables(panel);
      items[(items.indexOf(field) + 1) % items.length]?.focus();
    });
    return true;
  }

  /**
   * A scanner's Tab in the search field: the field is free for the next code at once, as with
   * Enter, and the text is looked up as a product's exact code or barcode; any other text was
   * typed: it comes back, and the focus moves on as Tab's would.
   */
  function searchTab() {
    const field = searchRef.current;
    if (!field) return;
    const text = field.value;
    setSearch("");
    moveGrid("");
    void queue.probe(cleanCode(text)).then((verdict) => {
      if (verdict !== "typed" || field.value !== "") return;
      flushSync(() => setSearch(text));
      moveGrid(text);
      if (document.activeElement === field) focusAfter(field);
    });
  }

  /** Once the scans before it are in the cart; the keys open it only on a cart with lines. */
  async function openPayment(id: string, prefill?: string, evenEmpty = false) {
    if (till.frozen) return;
    await queue.mark();
    if (!useCart.getState().items.length && !evenEmpty) return;
    setMethodId(id);
    setAmount(prefill === undefined ? FOLLOWS_TOTAL : { typed: true, text: prefill });
    // The amount the dialog itself gives is nobody's typing.
    answers.opened(prefill ?? null);
    setArmedChange(null);
    setPayOpen(true);
    // The dialog shows the total of now before the cashier counts the money.
    void follow.freshen();
  }

  function chooseMethod(m: PaymentMethod) {
    const next = amountAfterChoosing(isCreditMethod(m), amount);
    setMethodId(m.id);
    setAmount(next);
    if (next.typed && next !== amount) answers.given(next.text);
  }

  async function park() {
    setParking(true);
    try {
      const parkedNow = await till.park((now) =>
        api.createPending({
          ...(label.trim() ? { label: label.trim() } : {}),
          ...(now.customerId ? { customer_id: now.customerId } : {}),
          items: linesToSend(now.items),
          discount: now.discount,
        }),
      );
      if (parkedNow === null) return;
      if (parkedNow === "empty") return showNotice("Keranjang kosong", "error");
      if (parkedNow === "parked") {
        setLabel("");
        setTyping({});
        void queryClient.invalidateQueries({ queryKey: ["pending"] });
        showNotice("Pending tersimpan — siap layani pelanggan berikutnya");
        return focusSearch();
      }
      showNotice("missed" in parkedNow ? MISSED_SCAN_TEXT : parkedNow.refused, "error");
    } finally {
      setParking(false);
    }
  }

  // The scans before it belong to the cart it replaces.
  const takeBack = (id: string) =>
    till.takeBack(async () => {
      if (useCart.getState().items.length && !window.confirm("Keranjang aktif akan diganti. Lanjutkan?")) return false;
      let restored: Restored;
      try {
        restored = await api.restorePending<Restored>(id);
      } catch {
        return false;
      }
      useCart.getState().load(restored.items ?? [], restored.customer_id, restored.discount);
      void follow.priceRestoredLines().catch(() => undefined);
      setTyping({});
      setPendingOpen(false);
      void queryClient.invalidateQueries({ queryKey: ["pending"] });
      showNotice("Pending dimuat ke keranjang");
      focusSearch();
      return true;
    });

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

  /** The cart's own changes; none while it is sealed. */
  const edit = (change: () => void) => {
    if (!till.frozen) change();
  };

  function stepActive(delta: number) {
    const { items, active } = useCart.getState();
    const line = items[active];
    if (!line || line.qty + delta < 1) return;
    dropTyping(lineKey(line));
    edit(() => useCart.getState().setQuantity(active, line.qty + delta, productOf(line)));
  }

  async function clearCart() {
    // A sealed sale (in doubt, or being tried again) is dropped only once the server was asked.
    if (till.sealedKey) {
      const wasRetrying = till.retrying;
      const dropped = await till.drop(
        (key) => api.saleOfKey<SaleReply>(key),
        (none) => window.confirm(none ? DROP_NONE_TEXT : DROP_UNKNOWN_TEXT),
      );
      if (dropped === "dropped") setTyping({});
      else if (dropped === "kept" && wasRetrying) void sellQuickCash();
      return;
    }
    if (till.busy || !useCart.getState().items.length || !window.confirm("Kosongkan keranjang?")) return;
    if (till.clear()) setTyping({});
  }

  function onKey(action: KeyAction) {
    const { items, active } = useCart.getState();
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
        return void clearCart();
      case "addAsked":
        return answers.addAsked();
      case "confirm":
        return void confirmPayment();
      case "increase":
        return stepActive(1);
      case "decrease":
        return stepActive(-1);
      case "remove":
        return items.length ? edit(() => useCart.getState().remove(active)) : undefined;
      case "up":
        return useCart.getState().setActive(active - 1);
      case "down":
        return useCart.getState().setActive(active + 1);
    }
  }
  useTillKeys(
    () => payOpen && !quickOpen,
    onKey,
    {
      searchField: () => searchRef.current,
      searchBursts,
      amountField,
      amountTail,
      onAmountTab: amountTab,
      onSearchTab: searchTab,
      onScan: (code) => queue.push(code),
      onProbe: (code, tail) => queue.probe(code, tail),
    },
    () => payOpen && answers.asked !== null,
  );

  const waiting = useResend(till, phase, () => void sellQuickCash(), (text) => showNotice(text, "error"));

  const toggleImages = () => {
    localStorage.setItem(SHOW_IMAGES_KEY, showImages ? "0" : "1");
    setShowImages(!showImages);
  };

  const frozen = till.frozen && phase !== "idle";
  const inDoubt = phase === "inDoubt" ? till.inDoubt : null;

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
          <span className="text-xs whitespace-nowrap text-gray-500" data-testid="scan-queue" data-waiting={scanState.waiting} data-held={scanState.held} data-stalled={scanState.stalled || undefined}>
            {scanState.stalled
              ? `Server tidak menjawab — ${scanState.waiting} scan menunggu`
              : scanState.waiting - scanState.held > 1
                ? `${scanState.waiting - scanState.held} scan diproses`
                : ""}
          </span>
          <Button variant="secondary" title={showImages ? "Sembunyikan gambar produk" : "Tampilkan gambar produk"} onClick={toggleImages}>
            {showImages ? <ImageOff className="h-4 w-4" /> : <Image className="h-4 w-4" />}
          </Button>
          <Button variant="secondary" title="F1" onClick={() => setShortcutsOpen((open) => !open)}>
            <Keyboard className="h-4 w-4" />
          </Button>
        </div>
        {unkept && till.sealedKey ? <UnkeptBox /> : null}
        {inDoubt ? <InDoubtBox onResend={() => void sellQuickCash()} onDrop={() => void clearCart()} /> : null}
        {waiting.others.length ? <WaitingBox sales={waiting.others} onTakeOver={waiting.takeOver} /> : null}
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
        selling={phase !== "idle"}
        frozen={frozen}
        saleState={saleStateText(phase, scanState)}
        discountRef={discountRef}
        productOf={productOf}
        typing={typing}
        onTyping={(key, text) => (text === undefined ? dropTyping(key) : setTyping((t) => ({ ...t, [key]: text })))}
        onActive={(i) => useCart.getState().setActive(i)}
        onQuantity={(i, qty) => {
          const line = useCart.getState().items[i];
          if (line) edit(() => useCart.getState().setQuantity(i, qty, productOf(line)));
        }}
        onQuantityDone={focusSearch}
        onUnit={(i, unit, product) => {
          setTyping({});
          edit(() => useCart.getState().changeUnit(i, unit, product));
        }}
        onRemove={(i) => edit(() => useCart.getState().remove(i))}
        onDiscount={(d) => edit(() => useCart.getState().setDiscount(d))}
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
          answers.dismiss();
        }}
        total={figures.total}
        methods={methods}
        method={method}
        onChooseMethod={chooseMethod}
        amountText={amountText}
        amountTyped={amount.typed}
        onAmountText={typeAmount}
        asked={asked}
        onPayAsked={() => void confirmPayment()}
        onAddAsked={() => answers.addAsked()}
        onEscape={() => answers.dismiss()}
        armedChange={armedChange}
        customerId={cart.customerId}
        customerName={cart.customerName}
        onChooseCustomer={(c?: Customer) => {
          edit(() => useCart.getState().setCustomer(c?.id, c?.name));
          setCustomerSearch("");
        }}
        customerSearch={customerSearch}
        onCustomerSearch={setCustomerSearch}
        canAddCustomer={can("customers.write")}
        onAddCustomer={() => setQuickOpen(true)}
        selling={phase !== "idle"}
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
      <ChoiceDialog
        choice={choice}
        onClose={() => choiceDone(false)}
        onPick={({ product, unit }) => {
          useCart.getState().add(product, unit);
          choiceDone(true);
          // Over the payment, its amount takes the focus back as the choice closes.
          if (!dialog.current.open) focusSearch();
        }}
      />
      <ShortcutDialog open={shortcutsOpen} onClose={() => setShortcutsOpen(false)} />
      <TillNotices notice={notice} print={printNotice} restored={restoredNotice} />
    </div>
  );
}
