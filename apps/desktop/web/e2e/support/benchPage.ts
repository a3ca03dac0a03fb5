// The page a screen benchmark measures in: a context of its own with the recording bridge, and
// the owner's session stored on the app's origin as a login leaves it.
import type { Browser, Page } from "@playwright/test";
import { BridgeStub } from "./bridge";
import type { Session } from "./seed";

export async function loggedInPage(
  browser: Browser,
  urls: { api: string; web: string },
  session: Session,
  viewport = { width: 1366, height: 768 },
): Promise<Page> {
  const context = await browser.newContext({ viewport, locale: "id-ID" });
  await new BridgeStub(urls.api).install(context);
  const page = await context.newPage();
  await page.goto(urls.web + "/kelvarind-brand.png");
  await page.evaluate(
    ({ token, user }) => {
      localStorage.setItem("kelvarind_setup_complete", "1");
      localStorage.setItem("kelvarind_token", token);
      localStorage.setItem("kelvarind_user", JSON.stringify(user));
    },
    { token: session.token, user: session.user },
  );
  return page;
}
