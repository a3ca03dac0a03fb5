import { defineConfig } from "@playwright/test";
import { availableParallelism } from "node:os";
import { RESULTS_DIR } from "./e2e/support/paths";

// Debian's Chromium, never a downloaded browser; as root it needs these flags and nothing
// of Google's background traffic.
export const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
];

export default defineConfig({
  testDir: "e2e",
  outputDir: RESULTS_DIR,
  // Each worker drives a browser and a server of its own: one for every two cores this run may
  // use (its CPU affinity), up to three. The bounds are generous: on a busy or small machine a
  // flow waits longer, and only a flow that never gets there fails.
  workers: Math.min(3, Math.max(1, Math.floor(availableParallelism() / 2))),
  retries: 0,
  timeout: 120_000,
  expect: { timeout: 30_000 },
  reporter: [["list"]],
  use: {
    browserName: "chromium",
    headless: true,
    launchOptions: { executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS },
    locale: "id-ID",
  },
  projects: [
    { name: "e2e", testMatch: /.*\.spec\.ts$/ },
    // Measurements, run on demand: npx playwright test --project bench
    { name: "bench", testMatch: /.*\.bench\.ts$/ },
    // The screens' own measurements beside the other benchmarks: npx playwright test --project bench-ui
    { name: "bench-ui", testDir: "../../../bench", testMatch: /.*\.bench\.ts$/ },
  ],
});
