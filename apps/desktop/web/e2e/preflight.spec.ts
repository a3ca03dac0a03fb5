import { kelvarind } from "./support/harness";

// Every authorised call of the page is a cross-origin request with its own headers, so the
// browser asks the server first (OPTIONS); the server's answer is kept, one per URL.
const { test, env, expect } = kelvarind(async ({ api }) => {
  await api.completeSetup("Toko Uji");
});

test("the same GET three times sends one preflight", async ({ app, page }) => {
  const session = await env.api.owner();
  await app.open("/kelvarind-brand.png");
  const cdp = await page.context().newCDPSession(page);
  const preflights: string[] = [];
  cdp.on("Network.requestWillBeSent", (e) => {
    if (e.request.method === "OPTIONS") preflights.push(e.request.url);
  });
  await cdp.send("Network.enable");
  const statuses = await page.evaluate(
    async ({ base, token }) => {
      const out: number[] = [];
      for (let i = 0; i < 3; i++) out.push((await fetch(base + "/payment-methods", { headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}` } })).status);
      return out;
    },
    { base: env.server.url, token: session.token },
  );
  expect(statuses).toEqual([200, 200, 200]);
  await expect.poll(() => preflights.length).toBeGreaterThan(0);
  expect(preflights).toEqual([env.server.url + "/payment-methods"]);
});
