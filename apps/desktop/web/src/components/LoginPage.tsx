import { useEffect, useState, type FormEvent } from "react";
import { api } from "../api";
import { keptSales, onKeptSalesChange, type KeptSale } from "../pages/kasir/keptSale";
import { loginLines, waitingLines } from "../pages/kasir/resend";
import { useSession } from "../stores/session";
import { Button } from "./ui/Button";
import { Card } from "./ui/Card";
import { TextInput } from "./ui/TextInput";

// How often the login page asks whether the server can be reached, as the frame's status does.
export const LOGIN_HEALTH_MS = 5000;

/** The sales kept on this PC (kasir/keptSale.ts), and whether the server answers (null: not yet asked). */
function usePcState() {
  const [kept, setKept] = useState<KeptSale[]>(() => keptSales());
  const [reachable, setReachable] = useState<boolean | null>(null);
  useEffect(() => {
    let live = true;
    const check = () => {
      setKept(keptSales());
      api.health().then(
        () => live && setReachable(true),
        () => live && setReachable(false),
      );
    };
    check();
    const timer = setInterval(check, LOGIN_HEALTH_MS);
    // Another window of this PC keeps or sends one.
    const unsubscribe = onKeptSalesChange(() => setKept(keptSales()));
    return () => {
      live = false;
      clearInterval(timer);
      unsubscribe();
    };
  }, []);
  return { kept, reachable };
}

/** Whose sales wait on this PC, and when the server cannot be reached. */
function PcState() {
  const { kept, reachable } = usePcState();
  const lines = kept.length ? (reachable === null ? waitingLines(kept).map((l) => l.text) : loginLines(kept, reachable)) : reachable === false ? ["Server belum bisa dihubungi"] : [];
  if (!lines.length) return null;
  return (
    <div role="status" data-testid="login-pc-state" className="mt-4 space-y-1 rounded-lg border border-amber-500 bg-amber-50 p-3 text-sm text-amber-950 dark:bg-amber-950 dark:text-amber-100">
      {lines.map((line) => (
        <p key={line}>{line}</p>
      ))}
    </div>
  );
}

export function LoginPage() {
  const isLoading = useSession((s) => s.isLoading);
  const [username, setUsername] = useState("");
  const [password, setPassword] = useState("");
  const [error, setError] = useState("");
  const supportLine = useSession((s) => s.settings?.support_line ?? "");
  // The footer's support line comes from the installation's settings, readable before login.
  useEffect(() => {
    if (!useSession.getState().settings) void useSession.getState().loadSettings();
  }, []);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setError("");
    if (username.trim() === "") return setError("Username wajib diisi");
    if (password === "") return setError("Password wajib diisi");
    const session = useSession.getState();
    try {
      // The login route opens the caller's first screen once the session holds the user; a
      // later navigate here would pull back a user who has already moved on.
      await session.login(username.trim(), password);
    } catch (failure) {
      setError(failure instanceof Error && failure.message ? failure.message : "Login gagal");
    }
  };

  return (
    <div className="flex min-h-screen flex-col items-center justify-center bg-gray-50 p-4 dark:bg-gray-950">
      <Card className="w-full max-w-sm p-6">
        <img
          src="/kelvarind-brand.png"
          alt="Kelvarind — Point of Sale"
          draggable={false}
          className="mx-auto h-auto w-40"
        />
        <p elementtiming="login" className="mt-3 text-center text-sm text-gray-500 dark:text-gray-400">
          Masuk ke akun Anda
        </p>
        <PcState />
        <form className="mt-5 space-y-3" onSubmit={submit} noValidate>
          <label className="block text-sm font-medium text-gray-700 dark:text-gray-300">
            Username
            <TextInput
              className="mt-1"
              name="username"
              autoFocus
              autoComplete="username"
              value={username}
              onChange={(e) => setUsername(e.target.value)}
            />
          </label>
          <label className="block text-sm font-medium text-gray-700 dark:text-gray-300">
            Password
            <TextInput
              className="mt-1"
              name="password"
              type="password"
              autoComplete="current-password"
              value={password}
              onChange={(e) => setPassword(e.target.value)}
            />
          </label>
          {error ? (
            <p role="alert" className="text-sm text-red-600">
              {error}
            </p>
          ) : null}
          <Button type="submit" className="w-full" disabled={isLoading}>
            {isLoading ? "Masuk..." : "Masuk"}
          </Button>
        </form>
      </Card>
      <footer className="mt-6 text-center text-xs text-gray-600 dark:text-gray-400">
        <p>Kelvarind</p>
        {supportLine ? (
          <p className="mt-1" data-testid="support-line">
            {supportLine}
          </p>
        ) : null}
      </footer>
    </div>
  );
}
