export const DARK_KEY = "kelvarind_dark";

/** At page start, before anything is drawn, so the light theme never flashes. */
export function applyStoredTheme(): void {
  document.documentElement.classList.toggle("dark", localStorage.getItem(DARK_KEY) === "1");
}

/** The settings screen's switch: stored as "1", removed for the light theme. */
export function setDarkTheme(on: boolean): void {
  if (on) localStorage.setItem(DARK_KEY, "1");
  else localStorage.removeItem(DARK_KEY);
  applyStoredTheme();
}
