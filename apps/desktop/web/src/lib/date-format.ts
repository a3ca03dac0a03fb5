// What a spreadsheet shows for a date cell, from the cell's own number format code ("dd/mm/yy",
// "[$-421]d mmmm yyyy", "yyyy-mm-dd h:mm:ss"). Where the shown text depends on the computer that
// opens the file (the system's short date, month names of no stated language, other calendars)
// there is no answer: the caller refuses the cell rather than guess.

type Part =
  | { kind: "text"; text: string }
  | { kind: "year"; width: number }
  | { kind: "month"; width: number }
  | { kind: "minute"; width: number }
  | { kind: "day"; width: number }
  | { kind: "hour"; width: number }
  | { kind: "second"; width: number }
  | { kind: "ampm"; am: string; pm: string };

interface Parsed {
  parts: Part[];
  language: "en" | "id" | "other" | null;
  /** Something in the code whose text only the opening computer knows. */
  unknown: boolean;
}

const NAMES = {
  en: {
    months: ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December"],
    short: ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"],
    days: ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"],
    shortDays: ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"],
  },
  id: {
    months: ["Januari", "Februari", "Maret", "April", "Mei", "Juni", "Juli", "Agustus", "September", "Oktober", "November", "Desember"],
    short: ["Jan", "Feb", "Mar", "Apr", "Mei", "Jun", "Jul", "Agu", "Sep", "Okt", "Nov", "Des"],
    days: ["Minggu", "Senin", "Selasa", "Rabu", "Kamis", "Jumat", "Sabtu"],
    shortDays: ["Min", "Sen", "Sel", "Rab", "Kam", "Jum", "Sab"],
  },
};

// The built-in codes 14 and 22 as the XLSX reader names them: the system's short date, shown as
// each computer's settings say.
const SYSTEM_DATES = new Set(["mm-dd-yy", "m/d/yy h:mm"]);

/** The letters whose runs are counted: "yy", "mmmm", "dd", "h". */
const RUNS: Record<string, "year" | "month" | "day" | "hour"> = { y: "year", m: "month", d: "day", h: "hour" };

const COLOURS = /^(black|blue|cyan|green|magenta|red|white|yellow|colou?r\s*\d+)$/i;

/** The code's first section (positive numbers): a date never falls in the others. */
function firstSection(code: string): string {
  let quoted = false;
  for (let i = 0; i < code.length; i++) {
    const c = code[i];
    if (c === '"') quoted = !quoted;
    else if (!quoted && c === "\\") i++;
    else if (!quoted && c === ";") return code.slice(0, i);
  }
  return code;
}

/** A locale tag [$-421], [$Rp-421], [$-F800]: its language, or unknown for a system format or another calendar. */
function localeOf(tag: string, parsed: Parsed) {
  const dash = tag.lastIndexOf("-");
  const currency = tag.slice(1, dash < 0 ? undefined : dash);
  if (currency) parsed.parts.push({ kind: "text", text: currency });
  if (dash < 0) return;
  const hex = tag.slice(dash + 1);
  const lcid = Number.parseInt(hex, 16);
  if (!/^[0-9a-f]+$/i.test(hex) || !Number.isFinite(lcid)) {
    parsed.unknown = true;
    return;
  }
  // F800 and F400: the system's long date and time; higher bytes: calendar and digits.
  if (/^f[48]00$/i.test(hex) || Math.floor(lcid / 0x10000) % 0x100 > 1 || lcid >= 0x1000000) parsed.unknown = true;
  const language = lcid & 0x3ff;
  parsed.language = language === 0x09 ? "en" : language === 0x21 ? "id" : language === 0 ? parsed.language : "other";
}

function parse(code: string): Parsed | null {
  const parsed: Parsed = { parts: [], language: null, unknown: SYSTEM_DATES.has(code.trim().toLowerCase()) };
  const text = (t: string) => parsed.parts.push({ kind: "text", text: t });
  const s = firstSection(code);
  let dated = false;
  let numeric = false;
  for (let i = 0; i < s.length; ) {
    const c = s[i];
    const lower = c.toLowerCase();
    const run = (letter: string) => {
      let j = i;
      while (j < s.length && s[j].toLowerCase() === letter) j++;
      const width = j - i;
      i = j;
      return width;
    };
    if (c === '"') {
      const end = s.indexOf('"', i + 1);
      text(s.slice(i + 1, end < 0 ? undefined : end));
      i = end < 0 ? s.length : end + 1;
    } else if (c === "\\") {
      text(s[i + 1] ?? "");
      i += 2;
    } else if (c === "_") {
      text(" ");
      i += 2;
    } else if (c === "*") {
      i += 2;
    } else if (c === "[") {
      const end = s.indexOf("]", i);
      const inner = s.slice(i + 1, end < 0 ? undefined : end);
      i = end < 0 ? s.length : end + 1;
      if (inner.startsWith("$")) localeOf(inner, parsed);
      else if (/^[hms]+$/i.test(inner)) {
        // Elapsed time: a duration, not a moment of a day.
        dated = true;
        parsed.unknown = true;
      } else if (!COLOURS.test(inner) && !/^[<>=]/.test(inner)) parsed.unknown = true;
    } else if (s.slice(i, i + 7).toLowerCase() === "general") {
      numeric = true;
      i += 7;
    } else if (s.slice(i, i + 5).toLowerCase() === "am/pm") {
      parsed.parts.push({ kind: "ampm", am: "AM", pm: "PM" });
      i += 5;
    } else if (s.slice(i, i + 3).toLowerCase() === "a/p") {
      parsed.parts.push({ kind: "ampm", am: c === "a" ? "a" : "A", pm: c === "a" ? "p" : "P" });
      i += 3;
    } else if (Object.hasOwn(RUNS, lower)) {
      parsed.parts.push({ kind: RUNS[lower], width: run(lower) });
      dated = true;
    } else if (lower === "s") {
      parsed.parts.push({ kind: "second", width: run("s") });
      dated = true;
      // Tenths of a second follow the computer's decimal mark.
      if (s[i] === "." && s[i + 1] === "0") {
        parsed.unknown = true;
        i++;
        run("0");
      }
    } else if (lower === "e" || lower === "g" || lower === "b") {
      // Era years and other calendars.
      parsed.unknown = true;
      dated = true;
      i++;
    } else if ("0#?@%".includes(c)) {
      numeric = true;
      i++;
    } else {
      text(c);
      i++;
    }
  }
  if (!dated) return null;
  if (numeric) parsed.unknown = true;
  // "m" right after hours or right before seconds counts minutes.
  const timed = parsed.parts.filter((p) => p.kind !== "text" && p.kind !== "ampm");
  timed.forEach((p, k) => {
    if (p.kind !== "month" || p.width > 2) return;
    if (timed[k - 1]?.kind === "hour" || timed[k + 1]?.kind === "second") Object.assign(p, { kind: "minute" });
  });
  const named = parsed.parts.some((p) => (p.kind === "month" || p.kind === "day") && p.width >= 3);
  if (named && (parsed.language === null || parsed.language === "other")) parsed.unknown = true;
  return parsed;
}

/** Whether the code formats numbers as dates or times. */
export const isDateFormat = (code: string | undefined) => !!code && parse(code) !== null;

const pad = (n: number, width: number) => String(n).padStart(width, "0");

/**
 * The text the cell shows for `date` (its UTC fields are the spreadsheet's own) under `code`;
 * undefined when that depends on the computer opening the file, or the code is no date format.
 */
export function shownDate(date: Date, code: string | undefined): string | undefined {
  const parsed = code ? parse(code) : null;
  if (!parsed || parsed.unknown || Number.isNaN(date.getTime())) return undefined;
  // To the nearest second, as the day and the time are shown together.
  const d = new Date(Math.round(date.getTime() / 1000) * 1000);
  const names = NAMES[parsed.language === "en" ? "en" : "id"];
  const twelve = parsed.parts.some((p) => p.kind === "ampm");
  const hours = d.getUTCHours();
  return parsed.parts
    .map((p) => {
      switch (p.kind) {
        case "text":
          return p.text;
        case "year":
          return p.width <= 2 ? pad(d.getUTCFullYear() % 100, 2) : pad(d.getUTCFullYear(), 4);
        case "month": {
          const m = d.getUTCMonth();
          if (p.width <= 2) return pad(m + 1, p.width);
          if (p.width === 3) return names.short[m];
          return p.width === 4 ? names.months[m] : names.months[m][0];
        }
        case "minute":
          return pad(d.getUTCMinutes(), p.width);
        case "day":
          if (p.width <= 2) return pad(d.getUTCDate(), p.width);
          return p.width === 3 ? names.shortDays[d.getUTCDay()] : names.days[d.getUTCDay()];
        case "hour":
          return pad(twelve ? hours % 12 || 12 : hours, Math.min(p.width, 2));
        case "second":
          return pad(d.getUTCSeconds(), Math.min(p.width, 2));
        case "ampm":
          return hours < 12 ? p.am : p.pm;
      }
    })
    .join("");
}
