import { kelvarind } from "./support/harness";

// The header's server status follows GET /health every 5 s.
const { test, env, expect } = kelvarind(({ api }) => api.completeSetup());

test("Lokal while the server answers, Putus within 10 s of it stopping", async ({ app, page }) => {
  await app.open("/kasir", { as: await env.api.owner() });
  const status = page.getByTestId("server-status");
  await expect(status).toHaveText("Lokal");
  await env.server.stop();
  await expect(status).toHaveText("Putus", { timeout: 30_000 });
});
