// A recording stand-in for the desktop shell's command bridge, `window.__KELVARIND_IPC__`.
// Calls are kept on the test's side, so they survive the page's full reloads.
import type { BrowserContext } from "@playwright/test";

export interface BridgeCall {
  name: string;
  args: Record<string, unknown>;
}

type Answer = { value: unknown } | { error: string };
type Handler = (args: Record<string, unknown>) => Answer | Promise<Answer>;

export class BridgeStub {
  readonly calls: BridgeCall[] = [];
  private readonly handlers = new Map<string, Handler>();

  constructor(apiUrl: string) {
    this.answer("get_api_base_url", apiUrl);
    this.answer("get_client_config", { deploy_mode: "standalone", server_url: null });
    this.answer("list_printers", []);
  }

  /** The command resolves with this value (every command not set resolves with null). */
  answer(name: string, value: unknown): this {
    this.handlers.set(name, () => ({ value }));
    return this;
  }

  /** The command rejects with this bare text, as the shell does. */
  fail(name: string, text: string): this {
    this.handlers.set(name, () => ({ error: text }));
    return this;
  }

  /** The answer depends on the arguments (and may take its time, as a transfer does). */
  handle(name: string, handler: Handler): this {
    this.handlers.set(name, handler);
    return this;
  }

  callsOf(name: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.name === name).map((c) => c.args);
  }

  async install(context: BrowserContext): Promise<void> {
    await context.exposeBinding("__kvBridgeCall", (_source, name: string, args: Record<string, unknown>) => {
      this.calls.push({ name, args });
      return this.handlers.get(name)?.(args) ?? { value: null };
    });
    await context.addInitScript(() => {
      const call = (window as unknown as { __kvBridgeCall(n: string, a: unknown): Promise<Answer> }).__kvBridgeCall;
      (window as unknown as { __KELVARIND_IPC__: unknown }).__KELVARIND_IPC__ = {
        invoke: (name: string, args: Record<string, unknown> = {}) =>
          call(name, args).then((r) => ("error" in r ? Promise.reject(r.error) : r.value)),
      };
    });
  }
}
