// Keeps the root element's "dark" class and the title bar in step with the
// resolved theme, following the desktop's scheme while the theme is "system".
// The setting itself is kept in settings.json too, where the core reads it
// at the next start to open the window in the page's colour.
import { useAtomValue } from "jotai";
import { useEffect } from "react";
import { loadStore, setTitlebarTheme } from "../platform";
import { DARK_SCHEME_QUERY, resolvedThemeAtom, themeAtom, type Theme } from "../common";

export const THEME_SETTINGS_FILE = "settings.json";
export const THEME_KEY = "theme";

function apply(dark: boolean): void {
  document.documentElement.classList.toggle("dark", dark);
  setTitlebarTheme(dark).catch(() => {});
}

/** Writes the theme setting into settings.json unless it is there already. */
export async function keepThemeForStart(theme: Theme): Promise<void> {
  const store = await loadStore(THEME_SETTINGS_FILE);
  if ((await store.get<string>(THEME_KEY)) !== theme) await store.set(THEME_KEY, theme);
}

export function useThemeClass(): void {
  const theme = useAtomValue(themeAtom);
  const resolved = useAtomValue(resolvedThemeAtom);
  useEffect(() => apply(resolved === "dark"), [resolved]);
  useEffect(() => {
    keepThemeForStart(theme).catch((error) => console.warn("Failed to keep the theme for the next start:", error));
  }, [theme]);
  useEffect(() => {
    if (theme !== "system" || typeof window.matchMedia !== "function") return;
    const query = window.matchMedia(DARK_SCHEME_QUERY);
    const onChange = (e: MediaQueryListEvent) => apply(e.matches);
    query.addEventListener("change", onChange);
    return () => query.removeEventListener("change", onChange);
  }, [theme]);
}
