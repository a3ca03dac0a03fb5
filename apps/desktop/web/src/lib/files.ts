// Files the page hands out: base64 both ways, the browser download used outside the desktop
// program, and the one text of a failed file action.

/** Standard base64 (with "=" padding) of the bytes. */
export function bytesToBase64(bytes: Uint8Array): string {
  let binary = "";
  // Chunks keep the argument list of fromCharCode short.
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

export function base64ToBytes(base64: string): Uint8Array<ArrayBuffer> {
  const binary = atob(base64.trim());
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** Offers the data as a download; the temporary link is released 200 ms after the click. */
export function downloadFile(filename: string, type: string, data: BlobPart): void {
  const url = URL.createObjectURL(new Blob([data], { type }));
  const link = document.createElement("a");
  link.href = url;
  link.download = filename;
  link.style.display = "none";
  document.body.appendChild(link);
  link.click();
  setTimeout(() => {
    link.remove();
    URL.revokeObjectURL(url);
  }, 200);
}

/**
 * The text a failed action shows: an error's message, a desktop command's bare text, else the
 * action's fallback. Null for a cancelled dialog, which shows nothing.
 */
export function failureText(error: unknown, fallback: string): string | null {
  const text = error instanceof Error ? error.message : typeof error === "string" ? error : "";
  if (text.includes("dibatalkan")) return null;
  return text || fallback;
}
