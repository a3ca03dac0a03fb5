// Fetching a sale or purchase to show, edit or print: only a whole document of the id asked
// for is used.
import { isCompleteDocument } from "../../lib/receipt";

export const INCOMPLETE_TEXT = "Rincian faktur tidak lengkap dari server";

export async function fetchComplete<T>(get: (id: string) => Promise<unknown>, id: string): Promise<T> {
  const detail = await get(id);
  if (!isCompleteDocument(detail, id)) throw new Error(INCOMPLETE_TEXT);
  return detail as T;
}
