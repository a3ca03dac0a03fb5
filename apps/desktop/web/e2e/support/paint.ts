// First paint of the page's element marked elementtiming="...", from the navigation's start.
import type { Page } from "@playwright/test";

export function elementPaint(page: Page, timeoutMs = 10_000): Promise<number> {
  return page.evaluate(
    (ms) =>
      new Promise<number>((resolve, reject) => {
        setTimeout(() => reject(new Error("no element paint reported")), ms);
        new PerformanceObserver((list) => {
          const entry = list.getEntries()[0] as PerformanceEntry & { renderTime: number };
          if (entry) resolve(entry.renderTime);
        }).observe({ type: "element", buffered: true });
      }),
    timeoutMs,
  );
}
