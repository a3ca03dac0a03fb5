// A self-check the desktop program runs under test: it calls the bridge the way the screens do
// and reports through the page title, which the shell prints.
import { invoke, isDesktop } from "./lib/bridge";
import { documentFromReply, reportHtml } from "./lib/report-docs";
import { keepSale, keptSales } from "./pages/kasir/keptSale";

const PHASE_KEY = "kelvarind_selfcheck_phase";

type Outcome = { ok: unknown } | { error: unknown; bare: boolean };

async function attempt(name: string, args: Record<string, unknown> = {}): Promise<Outcome> {
  try {
    return { ok: await invoke(name, args) };
  } catch (error) {
    return { error, bare: typeof error === "string" };
  }
}

// A frame of another origin shares the message handler but not the bridge's token.
function foreignFrameCall(): Promise<string> {
  return new Promise((resolve) => {
    const timer = window.setTimeout(() => resolve("no answer"), 5000);
    window.addEventListener("message", (event: MessageEvent) => {
      if (typeof event.data !== "string" || !event.data.startsWith("frame:")) return;
      window.clearTimeout(timer);
      resolve(event.data.slice("frame:".length));
    });
    const frame = document.createElement("iframe");
    frame.style.display = "none";
    frame.src =
      "data:text/html," +
      encodeURIComponent(`<script>
        const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kelvarind;
        const say = (t) => parent.postMessage("frame:" + t, "*");
        if (!h) say("no handler");
        else h.postMessage(JSON.stringify({ token: "", name: "get_api_base_url", args: {} }))
          .then((t) => say(t), (e) => say("rejected " + e));
      </script>`);
    document.body.appendChild(frame);
  });
}

// Leaving the app (a dropped file navigates like this) must be refused by the shell; were it
// allowed, this page would be gone and never report.
async function navigationStays(): Promise<boolean> {
  window.location.assign("file:///etc/hostname");
  await new Promise((resolve) => window.setTimeout(resolve, 1000));
  return window.location.pathname === "/__selfcheck";
}

// Prints two report pages the way the report screen does, from a frame of this origin; the shell
// under test says which paper its dialog would start on and prints nothing.
async function printReports(): Promise<string[]> {
  const printed: string[] = [];
  for (const id of ["penjualan", "mutasi-stok"] as const) {
    const reply = { date_from: "2026-01-01", date_to: "2026-01-31", page: 1, limit: 100, total: 0, items: [], summary: {} };
    const frame = document.createElement("iframe");
    frame.style.cssText = "position:fixed;right:0;bottom:0;width:0;height:0;border:0;";
    document.body.appendChild(frame);
    const doc = frame.contentDocument!;
    doc.open();
    doc.write(reportHtml(documentFromReply(id, reply), "Toko Uji", "1/1/2026"));
    doc.close();
    await new Promise((resolve) => window.setTimeout(resolve, 300));
    frame.contentWindow!.print();
    frame.remove();
    printed.push(id);
  }
  return printed;
}

// The page's own dialogs, each answered by the test through the window it shows.
function scriptDialogs(): Record<string, unknown> {
  const confirmed = [window.confirm("Hapus produk ini?"), window.confirm("Hapus produk ini?")];
  const prompted = window.prompt("Nama rak?", "A1");
  window.alert("Selesai");
  return { confirmed, prompted };
}

/** A step the test acts on; the window stays. */
function step(text: string): void {
  document.title = "kelvarind-selfcheck-step:" + text;
}

interface TransferStep {
  kind: "download" | "upload";
  url: string;
  filename?: string;
  path?: string;
}

/**
 * Backups and restores the way the backup panel sends them, against the test's own server,
 * which holds each one where the test cancels it; then the window stays quiet as long as the
 * test asks and must still answer.
 */
async function transfers(): Promise<Record<string, unknown>> {
  const base = await invoke<string>("get_api_base_url");
  const plan = (await (await fetch(base + "/plan")).json()) as { steps: TransferStep[]; quiet_ms: number };
  const answers: Outcome[] = [];
  for (const s of plan.steps) {
    answers.push(
      s.kind === "download"
        ? await attempt("save_url_to_file", { url: base + s.url, headers: { Accept: "application/zip" }, filename: s.filename })
        : await attempt("post_file_to_url", { url: base + s.url, headers: { "Content-Type": "application/zip" }, path: s.path }),
    );
  }
  step("quiet");
  await new Promise((resolve) => window.setTimeout(resolve, plan.quiet_ms));
  return { transfers: answers, after: await attempt("get_api_base_url") };
}

const ENDS_KEY = "kelvarind_selfcheck_page_ends";
const KEPT_KEY = "selfcheck-kept-sale";

/**
 * The page's process is ended by the test as many times as it says: a sale kept before the
 * first end is still there for every new page, which reports once the test stops.
 */
async function pageEnds(params: URLSearchParams): Promise<Record<string, unknown> | null> {
  const ends = Number(localStorage.getItem(ENDS_KEY) ?? "0");
  if (ends === 0) {
    keepSale({
      key: KEPT_KEY,
      body: { items: [{ product_id: "p1", qty: 1 }], payment_method: "tunai" } as never,
      settings: null,
      cart: { items: [] } as never,
      at: Date.now(),
    });
  }
  localStorage.setItem(ENDS_KEY, String(ends + 1));
  // What the page wrote has left it once a load after it has come back.
  await fetch("/kelvarind-brand.png", { cache: "no-store" });
  if (ends < Number(params.get("ends") ?? "1")) {
    step("ready " + ends);
    return null;
  }
  localStorage.removeItem(ENDS_KEY);
  return { loads: ends + 1, kept: keptSales().map((sale) => sale.key), base_url: await attempt("get_api_base_url") };
}

export async function runSelfCheck(params: URLSearchParams): Promise<void> {
  if (params.get("mode") === "transfers") {
    document.title = "kelvarind-selfcheck:" + JSON.stringify(await transfers());
    return;
  }
  if (params.get("mode")?.startsWith("ends")) {
    const report = await pageEnds(new URLSearchParams(params.get("mode")!.slice("ends".length)));
    if (report) document.title = "kelvarind-selfcheck:" + JSON.stringify(report);
    return;
  }
  if (params.get("mode") === "dialogs") {
    document.title = "kelvarind-selfcheck:" + JSON.stringify(scriptDialogs());
    return;
  }
  if (params.get("mode") === "print") {
    document.title = "kelvarind-selfcheck:" + JSON.stringify({ printed: await printReports() });
    return;
  }
  const phase = localStorage.getItem(PHASE_KEY);
  if (params.get("mode") === "restart" && phase === null) {
    localStorage.setItem(PHASE_KEY, "restarting");
    await attempt("restart_app");
    return;
  }
  localStorage.removeItem(PHASE_KEY);

  const report: Record<string, unknown> = {
    desktop: isDesktop(),
    path: window.location.pathname,
    restarted: phase === "restarting",
    splash: document.getElementById("splash") !== null,
    base_url: await attempt("get_api_base_url"),
    config: await attempt("get_client_config"),
    unknown: await attempt("no_such_command"),
    wrong_case: await attempt("Get_Api_Base_Url"),
    missing_arg: await attempt("save_client_config", {}),
    foreign_frame: await foreignFrameCall(),
    navigation_blocked: await navigationStays(),
  };
  const base = (report.base_url as { ok?: unknown }).ok;
  if (typeof base === "string") {
    try {
      const res = await fetch(base + "/health");
      report.health = res.status;
    } catch (error) {
      report.health = String(error);
    }
  }
  document.title = "kelvarind-selfcheck:" + JSON.stringify(report);
}
