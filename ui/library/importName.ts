// Names of imported books: the name a file came with, and the name of its
// copy in the library folder ("2024-03-05-21-07-44_My_Book.epub").

/** The imported file's own name (before sanitising), from its path or, for names without a dot, the title. */
export function getImportFilename(path: string, title?: string | null): string {
  const slashed = path.replace(/\\/g, "/");
  let decoded = slashed;
  try {
    decoded = decodeURIComponent(slashed);
  } catch {
    // keep the undecoded path
  }
  const last = decoded.slice(decoded.lastIndexOf("/") + 1);
  let name = last.includes(".") ? last : title || "book.epub";
  if (!name.toLowerCase().endsWith(".epub")) name += ".epub";
  return name;
}

/** Every character but ASCII letters, digits, "." and "-" becomes "_". */
export function sanitizeFilename(name: string): string {
  return Array.from(name, (ch) => (/^[A-Za-z0-9.-]$/.test(ch) ? ch : "_")).join("");
}

const pad = (n: number, width = 2) => String(n).padStart(width, "0");

/** "yyyy-MM-dd-HH-mm-ss" in local time. */
export function importStamp(at: Date): string {
  return `${pad(at.getFullYear(), 4)}-${pad(at.getMonth() + 1)}-${pad(at.getDate())}-${pad(at.getHours())}-${pad(at.getMinutes())}-${pad(at.getSeconds())}`;
}

/**
 * The library file name of a book imported now. The library lists only
 * names ending in ".epub" exactly, so an upper-case extension is lowered
 * here; otherwise a book imported from "A.EPUB" would be saved and never seen.
 */
export function libraryFilename(importName: string, at: Date = new Date()): string {
  const safe = sanitizeFilename(importName);
  const lowered = /\.epub$/i.test(safe) ? `${safe.slice(0, -5)}.epub` : safe;
  return `${importStamp(at)}_${lowered}`;
}

/** The import time at the start of a library file name, in local time; null when there is none. */
export function stampTime(filename: string): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})-(\d{2})-(\d{2})-(\d{2})_/.exec(filename);
  if (!m) return null;
  const [y, mo, d, h, mi, s] = m.slice(1).map(Number);
  const time = new Date(y, mo - 1, d, h, mi, s).getTime();
  return Number.isFinite(time) ? time : null;
}
