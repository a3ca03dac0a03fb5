// Polls that a role may be refused: a 401 or 403 is the server's answer, not a fault, so it is
// neither retried nor asked again until the page or the role changes.
import { ApiError } from "../api/client";

export const isRefusal = (error: unknown): boolean => error instanceof ApiError && (error.status === 401 || error.status === 403);

/** Query options: poll every `ms` until a refusal; other failures are retried twice. */
export const pollUntilRefused = (ms: number) => ({
  refetchInterval: (query: { state: { error: unknown } }) => (isRefusal(query.state.error) ? false : ms),
  retry: (failures: number, error: unknown) => !isRefusal(error) && failures < 2,
});
