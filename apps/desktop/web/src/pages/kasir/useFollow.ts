// The till follows the shop: the settings and the cart's products are read again (on window
// focus, every minute, on opening the payment, after a refused sale, after a parked cart is taken
// back) and the cart is priced again from them, saying what moved.
import { useEffect, useRef } from "react";
import { api } from "../../api";
import type { Settings } from "../../api/types";
import type { Product } from "../../lib/pricing";
import { useCart, type CartLine } from "../../stores/cart";
import { useSession } from "../../stores/session";
import { lineKey } from "./CartPanel";
import { cartFigures } from "./checkout";
import { changeText, goneText, InOrder, latestProducts, PRICES_CHANGED_TEXT, readConflict } from "./fresh";

// Settings and the cart's prices are read again at least this often while the till is open.
export const FRESHEN_MS = 60_000;

const byIds = (ids: string[]) => api.getProductsByIds<Product>(ids);
const figuresNow = () => cartFigures(useCart.getState(), useSession.getState().settings);

/**
 * `say` shows what moved; `quiet()` is true while the till must not read on its own (a sale under
 * way, scans waiting).
 */
export function useFollow(say: (text: string) => void, quiet: () => boolean) {
  // The cart's products read again, their answers taken in the order they were asked.
  const priceReads = useRef(new InOrder()).current;
  // The read of a cart just taken back, while it is under way: a sale waits for it rather than
  // asking again.
  const restoredRead = useRef<Promise<Map<string, Product | null>> | null>(null);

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
    const [takeSettings, read] = await Promise.all([readSettings(), lines.length ? priceReads.read(() => latestProducts(lines, byIds)).catch(() => none) : none]);
    takeSettings?.();
    // Overtaken: the later read has priced the cart and said what moved.
    if (!read) return;
    const latest = read.value;
    // Before and after on the same lines: scans that came meanwhile are no change of price.
    const before = useCart.getState();
    const totalBefore = cartFigures(before, settingsBefore).total;
    const wasGone = new Set(allGone ? [] : before.items.filter((l) => l.unavailable).map(lineKey));
    if (latest) useCart.getState().reprice(latest);
    const now = useCart.getState();
    if (!now.items.length) return;
    const text =
      goneText(now.items.filter((l) => l.unavailable && !wasGone.has(lineKey(l)))) ??
      changeText(settingsBefore, useSession.getState().settings, totalBefore, figuresNow().total) ??
      otherwise;
    if (text) say(text);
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

  /**
   * Lines restored from a parked cart carry the prices of the time of parking, while the sale is
   * priced from the catalogue of now: they are priced again, so the till shows and takes what
   * the server will store.
   */
  async function priceRestoredLines() {
    const restored = useCart.getState().items.filter((l) => !l.source);
    if (!restored.length) return;
    const read = latestProducts(restored, byIds);
    restoredRead.current = read;
    try {
      const latest = await priceReads.read(() => read);
      if (latest) useCart.getState().reprice(latest.value);
    } finally {
      if (restoredRead.current === read) restoredRead.current = null;
    }
  }

  /** The products of lines not read yet (restored ones), for the below-cost question. */
  const productsOfLines = (lines: CartLine[]) => restoredRead.current ?? latestProducts(lines, byIds);

  // Another PC may change the tax or a price while this till stays open: read them again when the
  // window comes back and every minute; a sale under way reads them itself.
  const freshenRef = useRef(freshen);
  freshenRef.current = freshen;
  const quietRef = useRef(quiet);
  quietRef.current = quiet;
  useEffect(() => {
    let running = false;
    const again = () => {
      if (running || quietRef.current() || document.visibilityState === "hidden") return;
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

  return { freshen, takeConflict, priceRestoredLines, productsOfLines };
}
