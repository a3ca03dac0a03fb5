// The three ways a report leaves the program: a CSV file, a PDF file and the print dialog. Each
// builds the report's document with the typed filters and answers the message line's text
// ("" for nothing to say). The PDF renderer and writer load on the first PDF.
import { base64ToBytes, downloadFile, failureText } from "../../lib/files";
import {
  buildReportDocument,
  csvText,
  PDF_PAGES,
  pdfSlices,
  reportFileName,
  reportHtml,
  type PageMarks,
  type PrintLayout,
  type ReportDocument,
  type ReportFilters,
  type ReportId,
} from "../../lib/report-docs";
import { hasDesktop, saveReportFile, saveReportPdf } from "../../lib/shell";
import { useSession } from "../../stores/session";

const storeName = () => useSession.getState().settings?.store_name ?? "";
const printedAt = () => new Date().toLocaleString("id-ID");

/** A save command's failure: any cancellation reads "Penyimpanan dibatalkan". */
function saveFailure(error: unknown): unknown {
  const text = typeof error === "string" ? error : error instanceof Error ? error.message : "";
  return /dibatalkan|cancel/i.test(text) ? "Penyimpanan dibatalkan" : error;
}

async function saveWith(save: () => Promise<string>): Promise<string> {
  try {
    return await save();
  } catch (error) {
    throw saveFailure(error);
  }
}

interface FileOut {
  save(filename: string): Promise<string>;
  download(filename: string): void;
}

/** Builds the document, makes its file, then saves it on the desktop or hands it out as a download. */
async function exportFile(id: ReportId, filters: ReportFilters, kind: "CSV" | "PDF", fallback: string, make: (doc: ReportDocument) => Promise<FileOut>) {
  try {
    const doc = await buildReportDocument(id, filters);
    const file = await make(doc);
    const filename = reportFileName(doc, kind === "CSV" ? "csv" : "pdf");
    if (await hasDesktop()) return `${kind} disimpan: ${await saveWith(() => file.save(filename))}`;
    file.download(filename);
    return `${kind} ${filename} berhasil diunduh`;
  } catch (error) {
    return failureText(error, fallback) ?? "";
  }
}

export const exportCsv = (id: ReportId, filters: ReportFilters) =>
  exportFile(id, filters, "CSV", "Gagal mengekspor CSV", async (doc) => {
    const content = csvText(doc);
    return {
      save: (filename) => saveReportFile(filename, content),
      download: (filename) => downloadFile(filename, "text/csv;charset=utf-8;", content),
    };
  });

export const exportPdf = (id: ReportId, filters: ReportFilters) =>
  exportFile(id, filters, "PDF", "Gagal menyimpan PDF", async (doc) => {
    const base64 = await renderPdf(reportHtml(doc, storeName(), printedAt()), doc.layout);
    return {
      save: (filename) => saveReportPdf(filename, base64),
      download: (filename) => downloadFile(filename, "application/pdf", base64ToBytes(base64)),
    };
  });

export async function printReport(id: ReportId, filters: ReportFilters): Promise<string> {
  try {
    const doc = await buildReportDocument(id, filters);
    await printHtml(reportHtml(doc, storeName(), printedAt()));
    return doc.layout === "a4-landscape"
      ? 'Dialog cetak dibuka — pilih kertas A4 landscape; untuk PDF pilih "Print to File" (format PDF) atau printer PDF'
      : 'Dialog cetak dibuka — pilih kertas F4 (210×330 mm); untuk PDF pilih "Print to File" (format PDF) atau printer PDF';
  } catch (error) {
    return failureText(error, "Gagal mencetak PDF") ?? "";
  }
}

/** Writes the page into the frame and waits for its load (plus `settle` ms) or `fallback` ms. */
function writeFrame(frame: HTMLIFrameElement, html: string, settle: number, fallback: number, failure: string): Promise<Document> {
  const doc = frame.contentDocument;
  if (!doc) return Promise.reject(new Error(failure));
  return new Promise((resolve) => {
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      resolve(doc);
    };
    frame.addEventListener("load", () => setTimeout(finish, settle), { once: true });
    setTimeout(finish, fallback);
    doc.open();
    doc.write(html);
    doc.close();
  });
}

// A render stays well inside every web view's canvas limits (WebKit's area, Chromium's side).
const SCALE = 2;
const MAX_RENDER_PX = 12000;

/** True when no pixel was drawn: what a canvas past the web view's limit gives. */
export function isBlankImage(data: Uint8ClampedArray): boolean {
  for (let i = 3; i < data.length; i += 4) if (data[i] !== 0) return false;
  return true;
}

/** Checks a page's cut on a small copy; a drawn page has its white background everywhere. */
function isBlankCanvas(canvas: HTMLCanvasElement): boolean {
  const probe = document.createElement("canvas");
  probe.width = probe.height = 32;
  const ctx = probe.getContext("2d");
  if (!ctx) return true;
  ctx.drawImage(canvas, 0, 0, 32, 32);
  return isBlankImage(ctx.getImageData(0, 0, 32, 32).data);
}

/**
 * Where the rendered page may end a PDF page: at the top of a block (a heading, the summary)
 * and between body rows, but not before a table's first row, which stays with its header and
 * heading; and the bottom of the last block, so the body's own margin makes no page.
 */
export function pageMarks(doc: Document): PageMarks {
  const scroll = doc.defaultView?.scrollY ?? 0;
  const top = (el: Element) => el.getBoundingClientRect().top + scroll;
  const blocks = Array.from(doc.body.children);
  const breaks = blocks.filter((el) => el.tagName !== "TABLE").map(top);
  for (const table of Array.from(doc.body.querySelectorAll("table"))) {
    breaks.push(...Array.from(table.querySelectorAll(":scope > tbody > tr, :scope > tfoot > tr")).slice(1).map(top));
  }
  const end = Math.max(0, ...blocks.map((el) => el.getBoundingClientRect().bottom + scroll));
  return { breaks, end };
}

/**
 * The page as PDF pages of at most b mm each, ending between table rows, standard base64. The page is rendered in runs of whole
 * pages that fit the canvas limit, and each page is cut from its run; a blank cut fails.
 */
async function renderPdf(html: string, layout: PrintLayout): Promise<string> {
  const frame = document.createElement("iframe");
  frame.setAttribute("aria-hidden", "true");
  frame.style.cssText = "position:fixed;left:-10000px;top:0;width:1200px;height:800px;border:0;";
  document.body.appendChild(frame);
  try {
    const doc = await writeFrame(frame, html, 150, 400, "Gagal menyiapkan dokumen");
    const [{ default: html2canvas }, { jsPDF }] = await Promise.all([import("html2canvas-pro"), import("jspdf")]);
    const root = doc.documentElement;
    const width = Math.max(root.scrollWidth, doc.body.scrollWidth);
    const height = Math.max(root.scrollHeight, doc.body.scrollHeight);
    const { width: w, slices } = pdfSlices(layout, width, height, pageMarks(doc));
    const pxPerMm = width / w;
    const page = PDF_PAGES[layout];
    const pdf = new jsPDF({ unit: "mm", format: [page.width, page.height], orientation: layout === "a4-landscape" ? "landscape" : "portrait" });
    const pagePx = (page.height - 2 * page.margin) * pxPerMm;
    const perRun = Math.max(1, Math.floor(MAX_RENDER_PX / (pagePx * SCALE)));

    for (let first = 0; first < slices.length; first += perRun) {
      const run = slices.slice(first, first + perRun);
      const top = Math.floor(run[0].top * pxPerMm);
      const bottom = Math.ceil((run[run.length - 1].top + run[run.length - 1].height) * pxPerMm);
      const canvas = await html2canvas(doc.body, {
        scale: SCALE,
        backgroundColor: "#ffffff",
        useCORS: true,
        logging: false,
        x: 0,
        y: top,
        width,
        height: Math.max(1, Math.min(bottom, height) - top),
        windowWidth: width,
        windowHeight: height,
      });
      for (const [i, slice] of run.entries()) {
        if (first + i > 0) pdf.addPage();
        const cut = document.createElement("canvas");
        cut.width = canvas.width;
        cut.height = Math.max(1, Math.round(slice.height * pxPerMm * SCALE));
        const ctx = cut.getContext("2d");
        const sourceY = Math.round((slice.top * pxPerMm - top) * SCALE);
        if (!ctx || canvas.width === 0 || canvas.height === 0) throw new Error("Gagal menyimpan PDF");
        ctx.drawImage(canvas, 0, sourceY, cut.width, cut.height, 0, 0, cut.width, cut.height);
        if (isBlankCanvas(cut)) throw new Error("Gagal menyimpan PDF");
        pdf.addImage(cut.toDataURL("image/jpeg", 0.92), "JPEG", page.margin, page.margin, w, slice.height);
      }
    }
    return pdf.output("datauristring").split(",")[1];
  } finally {
    frame.remove();
  }
}

/** Opens the print dialog on the page from a hidden frame, removed 500 ms after the dialog. */
async function printHtml(html: string): Promise<void> {
  const frame = document.createElement("iframe");
  frame.setAttribute("aria-hidden", "true");
  frame.style.cssText = "position:fixed;right:0;bottom:0;width:0;height:0;border:0;";
  document.body.appendChild(frame);
  try {
    await writeFrame(frame, html, 0, 300, "Gagal menyiapkan cetak");
    const view = frame.contentWindow;
    if (!view) throw new Error("Gagal mencetak");
    view.focus();
    view.print();
  } catch (error) {
    frame.remove();
    throw error instanceof Error && error.message ? error : new Error("Gagal mencetak");
  }
  setTimeout(() => frame.remove(), 500);
}
