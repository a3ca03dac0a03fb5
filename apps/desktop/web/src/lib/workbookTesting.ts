// What the workbook tests share: a sheet's header row, and the result text's lines of one sheet.
import { importResultText } from "./workbookNotes";
import { SHEETS, type SheetReport } from "./workbookSheets";

export const headers = (name: string) => [...SHEETS.find(([n]) => n === name)![1]];

/** The result text's lines of one expected sheet. */
export function notesOf(sheets: SheetReport[], sheet: string): string[] {
  const report = sheets.find((r) => r.as === sheet || r.name === sheet);
  return report ? importResultText({ imported: {} }, [report]).split("\n").slice(1) : [];
}
