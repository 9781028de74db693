// Web-font style sheets: one file per family in "fonts/" of the local-data
// folder, fetched once from the style-sheet service and kept without expiry.
// Only families of the font list reach a file name or an address.
import { fs } from "../platform";
import { uiSettings } from "../common";
import { isListedFontFamily } from "./typography";

export const FONTS_DIR = "fonts";
const base = { baseDir: fs.BaseDirectory.AppLocalData };

const slug = (family: string) => family.toLowerCase().replace(/\s+/g, "-");

/** The cache file of a listed family ("Open Sans" gives "open-sans.css"); null for anything else. */
export function fontFileName(family: string): string | null {
  return isListedFontFamily(family) ? `${slug(family)}.css` : null;
}

export function fontStylesheetUrl(family: string, serviceBase: string = uiSettings().fontStylesheetBase): string | null {
  if (!isListedFontFamily(family)) return null;
  return `${serviceBase.replace(/\/+$/, "")}/css?family=${slug(family)}:400,400i,700,700i,900&display=swap`;
}

export async function getCachedFontCSS(family: string): Promise<string | null> {
  const file = fontFileName(family);
  if (!file) return null;
  try {
    return await fs.readTextFile(`${FONTS_DIR}/${file}`, base);
  } catch {
    return null;
  }
}

export async function fetchAndCacheFontCSS(family: string, fetchImpl: typeof fetch = fetch): Promise<string> {
  const file = fontFileName(family);
  const url = fontStylesheetUrl(family);
  if (!file || !url) throw new Error(`Failed to fetch font: ${family}`);
  const response = await fetchImpl(url);
  if (!response.ok) throw new Error(`Failed to fetch font: ${family}`);
  const css = await response.text();
  try {
    await fs.mkdir(FONTS_DIR, { ...base, recursive: true });
    await fs.writeTextFile(`${FONTS_DIR}/${file}`, css, base);
  } catch (error) {
    console.error("Failed to cache font CSS:", error);
  }
  return css;
}

/**
 * Lets the page itself draw each family (the font menu shows every name in
 * its own face): the families' style sheets go into the page once, and the
 * page then loads only the faces it draws.
 */
export function installFontPreviews(families: readonly string[], doc: Document = document): Promise<void> {
  return Promise.all(
    families.map(async (family) => {
      const id = `pelio-font-preview-${slug(family)}`;
      if (!fontFileName(family) || doc.getElementById(id)) return;
      const css = await loadFontCSS(family);
      if (css === null || doc.getElementById(id)) return;
      const style = doc.createElement("style");
      style.id = id;
      style.textContent = css;
      doc.head.append(style);
    }),
  ).then(() => undefined);
}

/** The family's style sheet from the cache, else from the service; null when neither answers. */
export async function loadFontCSS(family: string): Promise<string | null> {
  const cached = await getCachedFontCSS(family);
  if (cached !== null) return cached;
  try {
    return await fetchAndCacheFontCSS(family);
  } catch (error) {
    console.warn("Failed to load font:", error);
    return null;
  }
}
