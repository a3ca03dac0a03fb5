import { useState, type FormEvent } from "react";
import { useSession } from "../stores/session";
import { Button } from "./ui/Button";
import { Dialog } from "./ui/Dialog";
import { TextInput } from "./ui/TextInput";

export function ChangePasswordDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const [current, setCurrent] = useState("");
  const [next, setNext] = useState("");
  const [confirm, setConfirm] = useState("");
  const [error, setError] = useState("");
  const [success, setSuccess] = useState("");
  const [saving, setSaving] = useState(false);

  const clearFields = () => {
    setCurrent("");
    setNext("");
    setConfirm("");
  };
  const close = () => {
    clearFields();
    setError("");
    setSuccess("");
    onClose();
  };

  const save = async (event: FormEvent) => {
    event.preventDefault();
    setError("");
    setSuccess("");
    if (current.trim() === "") return setError("Password lama wajib diisi");
    if (next.length < 6) return setError("Password baru minimal 6 karakter");
    if (next !== confirm) return setError("Konfirmasi password tidak cocok");
    setSaving(true);
    try {
      await useSession.getState().changePassword(current, next);
      setSuccess("Password berhasil diubah");
      clearFields();
    } catch (failure) {
      setError(failure instanceof Error && failure.message ? failure.message : "Gagal mengubah password");
    } finally {
      setSaving(false);
    }
  };

  const field = (label: string, value: string, set: (v: string) => void, autoFocus = false) => (
    <label className="block text-sm font-medium text-gray-700 dark:text-gray-300">
      {label}
      <TextInput className="mt-1" type="password" autoFocus={autoFocus} value={value} onChange={(e) => set(e.target.value)} />
    </label>
  );

  return (
    <Dialog open={open} onClose={close} title="Ubah Password" size="sm">
      <form className="space-y-3" onSubmit={save} noValidate>
        {field("Password lama", current, setCurrent, true)}
        {field("Password baru", next, setNext)}
        {field("Konfirmasi password baru", confirm, setConfirm)}
        {error ? <p className="text-sm text-red-600">{error}</p> : null}
        {success ? <p className="text-sm text-teal-700">{success}</p> : null}
        <Button type="submit" className="w-full" disabled={saving}>
          {saving ? "Menyimpan..." : "Simpan Password"}
        </Button>
      </form>
    </Dialog>
  );
}
