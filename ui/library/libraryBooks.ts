// The library list the user sees: cloud book records and local files merged
// so that a book imported here and uploaded shows once.
import { localAddedAt, type LocalBook } from "./bookCache";
import { normalizeLibrarySearch } from "./search";
import { isStarterBook } from "./starterBook";

export interface LibraryBook {
  id: string;
  source: "cloud" | "local";
  title: string;
  author: string;
  coverUrl: string | null;
  addedAt: number;
  location?: string | null;
  filename: string;
  storagePath?: string;
  coverImagePath?: string | null;
  contentKey?: string;
  localFilename?: string;
}

type CloudRecord = Record<string, unknown> & { id: string };

export function hasBookStoragePath(record: { storagePath?: unknown } | null | undefined): boolean {
  return typeof record?.storagePath === "string" && record.storagePath.trim() !== "";
}

export function canSaveBookLocation(record: { userId?: unknown; storagePath?: unknown } | null | undefined, userId: string | null | undefined): boolean {
  return !!record && !!userId && record.userId === userId && hasBookStoragePath(record);
}

const lastSegment = (path: string) => path.slice(path.lastIndexOf("/") + 1);

function timeOf(value: unknown): number {
  if (value instanceof Date) return Number.isFinite(value.getTime()) ? value.getTime() : 0;
  if (typeof value === "number") return Number.isFinite(value) ? value : 0;
  if (typeof value === "string") {
    const t = Date.parse(value);
    return Number.isFinite(t) ? t : 0;
  }
  return 0;
}

const text = (v: unknown) => (typeof v === "string" && v.trim() ? v : undefined);

export function cloudLibraryBook(record: CloudRecord): LibraryBook {
  const storagePath = text(record.storagePath);
  const cover = record.cover as { url?: unknown } | null | undefined;
  return {
    id: record.id,
    source: "cloud",
    title: text(record.title) ?? "Untitled Book",
    author: text(record.author) ?? "Unknown Author",
    coverUrl: typeof cover?.url === "string" ? cover.url : null,
    addedAt: timeOf(record.uploadedAt),
    location: typeof record.location === "string" ? record.location : null,
    filename: text(record.originalFilename) ?? (storagePath ? lastSegment(storagePath) : undefined) ?? "book.epub",
    storagePath,
    coverImagePath: typeof record.coverImagePath === "string" ? record.coverImagePath : null,
    contentKey: text(record.key),
  };
}

export function localLibraryBook(book: LocalBook, location: string | null, coverUrl: string | null): LibraryBook {
  return {
    id: book.filename,
    source: "local",
    title: book.title || "Untitled Book",
    author: book.author || "Unknown Author",
    coverUrl,
    addedAt: localAddedAt(book),
    location,
    filename: book.filename,
    contentKey: book.contentKey,
  };
}

/** Content key and search-normalised title: two copies of one book share it. */
export function sameBookKey(book: LibraryBook): string | null {
  return book.contentKey ? `${book.contentKey}\u0000${normalizeLibrarySearch(book.title)}` : null;
}

export function mergeLibraryBooks(cloud: LibraryBook[], local: LibraryBook[]): LibraryBook[] {
  const byAdded = (list: LibraryBook[]) => list.map((b, i) => ({ b, i })).sort((x, y) => x.b.addedAt - y.b.addedAt || x.i - y.i).map((x) => x.b);
  const duplicates = new Map<LibraryBook, LibraryBook[]>();
  const byKey = new Map<string, LibraryBook>();
  const bySegment = new Map<string, LibraryBook>();
  const file = (primary: LibraryBook, copy: LibraryBook) => duplicates.get(primary)!.push(copy);

  for (const book of byAdded(cloud)) {
    const key = sameBookKey(book);
    let home = key ? byKey.get(key) : undefined;
    if (home) file(home, book);
    else {
      home = book;
      duplicates.set(book, []);
      if (key) byKey.set(key, book);
    }
    if (book.storagePath) bySegment.set(lastSegment(book.storagePath), home);
  }
  for (const book of byAdded(local)) {
    const key = sameBookKey(book);
    const home = bySegment.get(book.filename) ?? (key ? byKey.get(key) : undefined);
    if (home) file(home, book);
    else {
      duplicates.set(book, []);
      if (key) byKey.set(key, book);
    }
  }

  const result: LibraryBook[] = [];
  for (const book of [...cloud, ...local]) {
    const copies = duplicates.get(book);
    if (!copies) continue;
    if (!copies.length) {
      result.push(book);
      continue;
    }
    const merged: LibraryBook = { ...book, location: book.location || copies.find((c) => c.location)?.location || book.location };
    if (book.source === "cloud") {
      const localCopy = copies.find((c) => c.source === "local");
      if (localCopy) merged.localFilename = localCopy.filename;
    }
    result.push(merged);
  }
  return result;
}

/** Every listed copy of a book: same id, the merged local file, or the same book by key. */
export function libraryBookCopies(book: LibraryBook, all: LibraryBook[]): LibraryBook[] {
  const key = sameBookKey(book);
  return all.filter((b) => b.id === book.id || (book.localFilename !== undefined && b.filename === book.localFilename) || (key !== null && sameBookKey(b) === key));
}

/** Books the user brought: everything but the starter book, which counts once it has been read. */
export function countOwnBooks(books: LibraryBook[]): number {
  return books.filter((b) => !isStarterBook(b.contentKey) || !!b.location).length;
}
