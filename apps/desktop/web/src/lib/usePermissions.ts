import { useSession } from "../stores/session";
import { canOpenRoute, hasPermission } from "./permissions";

/** What the logged-in user may do; screens using it redraw when the role or matrix changes. */
export function usePermissions() {
  const role = useSession((s) => s.user?.role ?? null);
  const matrix = useSession((s) => s.rolePermissions);
  return {
    role,
    can: (permission: string) => role !== null && hasPermission(role, permission, matrix),
    canAccessRoute: (path: string) => role !== null && canOpenRoute(role, path, matrix),
  };
}
