// The Playwright runner for scripts outside this folder (bench/), where the package itself
// does not resolve.
export { expect, test, type Browser, type Page } from "@playwright/test";
