// Test helper: a fetch stand-in that records what was sent and answers as told.
import { vi } from "vitest";

export interface Sent {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: unknown;
  cache: RequestCache | undefined;
}

export function stubFetch(answer: (url: string) => Response | Promise<Response> = () => Response.json({})) {
  const sent: Sent[] = [];
  const fetchStub = vi.fn(async (url: string, init: RequestInit = {}) => {
    sent.push({
      url,
      method: init.method ?? "GET",
      headers: init.headers as Record<string, string>,
      body: typeof init.body === "string" ? JSON.parse(init.body) : init.body,
      cache: init.cache,
    });
    return answer(url);
  });
  vi.stubGlobal("fetch", fetchStub);
  return sent;
}

export const textReply = (status: number, body: string, statusText = "") =>
  new Response(body, { status, statusText, headers: { "Content-Type": "text/plain; charset=utf-8" } });
