import { useState, type FormEvent } from "react";
import { Monitor, Server, Wifi } from "lucide-react";
import { api, getBaseUrl, setBaseUrl } from "../api";
import { SERVER_URL_KEY } from "../api/baseUrl";
import { saveClientConfig } from "../lib/shell";
import { useSession } from "../stores/session";
import { Button } from "./ui/Button";
import { Card } from "./ui/Card";
import { TextInput } from "./ui/TextInput";

export const SETUP_COMPLETE_KEY = "kelvarind_setup_complete";

type Mode = "standalone" | "server" | "client";

const MODES = [
  { id: "standalone", label: "Standalone", hint: "Satu PC, semua fitur lokal", Icon: Monitor },
  { id: "server", label: "Server", hint: "PC kasir pusat, client connect via LAN", Icon: Server },
  { id: "client", label: "Client", hint: "Connect ke PC server via IP LAN", Icon: Wifi },
] as const;

// A shell refusal is bare text, not an error with a message.
const setupFailure = (error: unknown) => (error instanceof Error && error.message ? error.message : "Setup gagal");

/** Everything starts over with the new configuration. */
export const reloadAtLogin = () => window.location.assign("/login");

export function SetupWizard() {
  const [mode, setMode] = useState<Mode>("standalone");
  const [storeName, setStoreName] = useState("Toko Saya");
  const [serverUrl, setServerUrl] = useState("http://192.168.1.100:4789");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  // This PC's own server, as the page found it: Standalone and Server talk to it again after a
  // Client address was tried.
  const [localUrl] = useState(getBaseUrl);

  const choose = (next: Mode) => {
    setMode(next);
    setError("");
    if (next !== "client") setBaseUrl(localUrl);
  };

  const test = async () => {
    setError("");
    setBaseUrl(serverUrl);
    try {
      await api.health();
      window.alert("Koneksi berhasil!");
    } catch {
      setError("Tidak dapat terhubung ke server");
    }
  };

  const finish = async (event: FormEvent) => {
    event.preventDefault();
    setBusy(true);
    setError("");
    try {
      if (mode === "client") {
        await saveClientConfig("client", serverUrl);
        setBaseUrl(serverUrl);
        localStorage.setItem(SERVER_URL_KEY, serverUrl);
        localStorage.setItem(SETUP_COMPLETE_KEY, "1");
        await api.health();
      } else {
        setBaseUrl(localUrl);
        // Set up before (storage cleared on this PC): the server's setup now needs the owner,
        // and this PC only needs its own configuration again.
        const current = await api.getSettings();
        if (!current.setup_complete) await api.setup({ deploy_mode: mode, store_name: storeName, port: 4789 });
        await saveClientConfig(mode, null);
        localStorage.setItem(SETUP_COMPLETE_KEY, "1");
        useSession.getState().setSettings(await api.getSettings());
      }
      reloadAtLogin();
    } catch (failure) {
      setError(setupFailure(failure));
      setBusy(false);
    }
  };

  return (
    <div className="flex min-h-screen items-center justify-center bg-gray-50 p-4 dark:bg-gray-950">
      <Card className="w-full max-w-lg p-6">
        <h1 className="text-xl font-bold text-gray-900 dark:text-gray-100">Selamat Datang di Kelvarind</h1>
        <p className="mt-1 text-sm text-gray-500 dark:text-gray-400">Pilih mode operasi untuk memulai</p>
        <form className="mt-5 space-y-4" onSubmit={finish}>
          <div className="grid gap-2" role="radiogroup">
            {MODES.map(({ id, label, hint, Icon }) => (
              <label
                key={id}
                className={`flex cursor-pointer items-center gap-3 rounded-lg border p-3 ${
                  mode === id ? "border-teal-600 bg-teal-50 dark:bg-teal-950/40" : "border-gray-200 dark:border-gray-700"
                }`}
              >
                <input type="radio" name="mode" className="sr-only" checked={mode === id} onChange={() => choose(id)} />
                <Icon className="h-5 w-5 text-teal-700" />
                <span>
                  <span className="block font-medium text-gray-900 dark:text-gray-100">{label}</span>
                  <span className="block text-xs text-gray-500 dark:text-gray-400">{hint}</span>
                </span>
              </label>
            ))}
          </div>
          {mode === "client" ? (
            <label className="block text-sm font-medium text-gray-700 dark:text-gray-300">
              Alamat Server (IP:Port)
              <div className="mt-1 flex gap-2">
                <TextInput
                  value={serverUrl}
                  placeholder="http://192.168.1.100:4789"
                  onChange={(e) => setServerUrl(e.target.value)}
                />
                <Button variant="secondary" onClick={test}>
                  Tes
                </Button>
              </div>
            </label>
          ) : (
            <label className="block text-sm font-medium text-gray-700 dark:text-gray-300">
              Nama Toko
              <TextInput className="mt-1" value={storeName} onChange={(e) => setStoreName(e.target.value)} />
            </label>
          )}
          {error ? <p className="text-sm text-red-600">{error}</p> : null}
          <Button type="submit" className="w-full" disabled={busy}>
            {busy ? "Menyimpan..." : "Lanjutkan"}
          </Button>
        </form>
      </Card>
    </div>
  );
}
