import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { fileURLToPath } from "node:url";

// The PDF writer's optional loaders for its html() and SVG import, never used here.
const unbundled = fileURLToPath(new URL("./src/lib/unbundled.ts", import.meta.url));

export default defineConfig({
  plugins: [react(), tailwindcss()],
  resolve: { alias: { html2canvas: unbundled, dompurify: unbundled, canvg: unbundled } },
  build: {
    // The shell serves these files from inside the program; nothing is fetched from elsewhere.
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 2048,
  },
  test: {
    environment: "jsdom",
    // A bound for a stuck test, not a speed goal: a busy two-core machine takes its time.
    testTimeout: 60_000,
    hookTimeout: 60_000,
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
  },
});
