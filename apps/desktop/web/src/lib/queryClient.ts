// The page's one query cache. A failed read is tried twice more, an answer is fresh for 5 s,
// changes are never retried.
import { QueryClient } from "@tanstack/react-query";

export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: { retry: 2, staleTime: 5000 },
      mutations: { retry: false },
    },
  });
}

export const queryClient = createQueryClient();
