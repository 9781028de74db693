// Small rules of the Store screen: sizes, file names, authors, sort choices
// and the keys that tie a book to its source.
import type { BookPreview, ExtensionCatalog } from "../bookSources/validation";
import type { InstalledExtension } from "../bookSources/builtIns";

const UNITS = ["B", "KB", "MB", "GB"];

/** "0 B" for nothing; the unit is chosen before rounding, so 1 048 575 is "1024.0 KB". */
export function formatBytes(n: number): string {
  if (!Number.isFinite(n) || n <= 0) return "0 B";
  const e = Math.max(0, Math.min(Math.floor(Math.log(n) / Math.log(1024)), UNITS.length - 1));
  const value = n / 1024 ** e;
  return `${e === 0 ? value.toFixed(0) : value.toFixed(1)} ${UNITS[e]}`;
}

/** Every character outside A-Z, a-z, 0-9, ".", "_" and "-" becomes "_". */
export function sanitizeFilename(name: string): string {
  return name.replace(/[^A-Za-z0-9._-]/g, "_");
}

/** The same name, or a library name: a time stamp, "_" and the candidate. */
export function filenameMatchesCandidate(existing: string | null | undefined, candidate: string | null | undefined): boolean {
  if (!existing || !candidate) return false;
  return existing === candidate || existing.endsWith(`_${candidate}`);
}

export function getAuthorText(book: BookPreview): string {
  return book.authors && book.authors.length > 0 ? book.authors.join(", ") : "Unknown author";
}

export interface SortOption {
  value: string;
  label?: string;
}

export function getSortOptions(catalog: ExtensionCatalog): SortOption[] {
  const options = catalog.extra?.find((e) => e.name === "sort")?.options ?? [];
  return options.map((o) => (typeof o === "string" ? { value: o, label: o } : o));
}

export function getDefaultSort(catalog: ExtensionCatalog): string {
  return getSortOptions(catalog)[0]?.value ?? "";
}

export const getBookKey = (extension: InstalledExtension, book: BookPreview) => `${extension.manifest.id}:${book.id}`;
export const getCatalogKey = (extension: InstalledExtension, catalog: ExtensionCatalog) => `${extension.manifest.id}:${catalog.id}`;
