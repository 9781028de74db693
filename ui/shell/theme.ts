// Keeps the root element's "dark" class and the title bar in step with the
// resolved theme, following the desktop's scheme while the theme is "system".
import { useAtomValue } from "jotai";
import { useEffect } from "react";
import { setTitlebarTheme } from "../platform";
import { DARK_SCHEME_QUERY, resolvedThemeAtom, themeAtom } from "../common";

function apply(dark: boolean): void {
  document.documentElement.classList.toggle("dark", dark);
  setTitlebarTheme(dark).catch(() => {});
}

export function useThemeClass(): void {
  const theme = useAtomValue(themeAtom);
  const resolved = useAtomValue(resolvedThemeAtom);
  useEffect(() => apply(resolved === "dark"), [resolved]);
  useEffect(() => {
    if (theme !== "system" || typeof window.matchMedia !== "function") return;
    const query = window.matchMedia(DARK_SCHEME_QUERY);
    const onChange = (e: MediaQueryListEvent) => apply(e.matches);
    query.addEventListener("change", onChange);
    return () => query.removeEventListener("change", onChange);
  }, [theme]);
}
