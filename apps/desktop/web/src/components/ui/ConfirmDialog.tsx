import { Button } from "./Button";
import { Dialog } from "./Dialog";

export interface ConfirmDialogProps {
  open: boolean;
  title?: string;
  message: string;
  confirmLabel?: string;
  cancelLabel?: string;
  loading?: boolean;
  error?: string;
  onConfirm: () => void;
  onCancel: () => void;
}

export function ConfirmDialog({
  open,
  title = "Konfirmasi",
  message,
  confirmLabel = "Ya, hapus",
  cancelLabel = "Batal",
  loading = false,
  error,
  onConfirm,
  onCancel,
}: ConfirmDialogProps) {
  // While the action runs, closing is ignored like the buttons.
  const close = () => {
    if (!loading) onCancel();
  };
  return (
    <Dialog open={open} onClose={close} title={title} size="sm">
      <p className="text-sm text-gray-700 dark:text-gray-300">{message}</p>
      {error ? <p className="mt-2 text-sm text-red-600">{error}</p> : null}
      <div className="mt-5 flex justify-end gap-2">
        <Button variant="secondary" onClick={onCancel} disabled={loading}>
          {cancelLabel}
        </Button>
        <Button variant="danger" onClick={onConfirm} disabled={loading}>
          {loading ? "Menghapus..." : confirmLabel}
        </Button>
      </div>
    </Dialog>
  );
}
