// The local library: one EPUB file per book in the "books" folder of the
// application's local-data directory, reading positions in the store file
// "book-locations.json", and a metadata cache for the life of the page.
//
//   const path = await cacheBook({ filename, data, bookInfo });
//   const books = await getLocalBooks();
//   await saveBookLocation(filename, cfi);
//
// Everything runs on the page's script thread; the cache and the change bus
// are page-wide.
import { fs, loadStore } from "../platform";
import { parseEpubMetadata } from "./epubMetadata";
import { stampTime } from "./importName";

export const BOOKS_DIR = "books";
export const LOCATIONS_STORE = "book-locations.json";
const baseDir = fs.BaseDirectory.AppLocalData;

/** Position of a book imported and never opened. */
export const UNREAD_LOCATION = "0";

export interface BookInfo {
  title?: string | null;
  author?: string | null;
  cover?: Blob | null;
  contentKey?: string | null;
}

export interface LocalBook {
  filename: string;
  path: string;
  title?: string;
  author?: string;
  cover: Blob | null;
  contentKey?: string;
  modifiedAt?: number;
}

const bookPath = (filename: string) => `${BOOKS_DIR}/${filename}`;

// The file-system capability grants no "stat", so modification times are not
// known; entries stay valid for the page's life and are dropped when their
// file is removed, rewritten by cacheBook, or no longer listed.
const metadataCache = new Map<string, LocalBook>();

// ----- change bus -----
const listeners = new Set<() => void>();

export function notifyLocalLibraryChanged(): void {
  for (const listener of [...listeners]) {
    try {
      listener();
    } catch (error) {
      console.error("Local library listener failed:", error);
    }
  }
}

export function subscribeToLocalLibraryChanges(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// ----- files -----
async function ensureBooksDir(): Promise<void> {
  if (!(await fs.exists(BOOKS_DIR, { baseDir }))) await fs.mkdir(BOOKS_DIR, { baseDir, recursive: true });
}

/** Writes a book into the library folder and gives its full path. */
export async function cacheBook({ filename, data, bookInfo }: { filename: string; data: Uint8Array | ArrayBuffer; bookInfo?: BookInfo }): Promise<string> {
  try {
    await ensureBooksDir();
    await fs.writeFile(bookPath(filename), data, { baseDir });
    if (bookInfo) {
      metadataCache.set(filename, {
        filename,
        path: bookPath(filename),
        title: bookInfo.title ?? undefined,
        author: bookInfo.author ?? undefined,
        cover: bookInfo.cover ?? null,
        contentKey: bookInfo.contentKey ?? undefined,
      });
    } else {
      metadataCache.delete(filename);
    }
    return bookPath(filename);
  } catch (error) {
    console.error("Failed to cache book:", error);
    throw error;
  }
}

export async function getLocalBooks(): Promise<LocalBook[]> {
  try {
    await ensureBooksDir();
    const names = (await fs.readDir(BOOKS_DIR, { baseDir })).filter((e) => !e.isDirectory && e.name.endsWith(".epub")).map((e) => e.name);
    for (const name of [...metadataCache.keys()]) if (!names.includes(name)) metadataCache.delete(name);
    const books: LocalBook[] = [];
    for (const filename of names) {
      const cached = metadataCache.get(filename);
      if (cached) {
        books.push(cached);
        continue;
      }
      try {
        const parsed = await parseEpubMetadata(await fs.readFile(bookPath(filename), { baseDir }));
        if (parsed.coverUrl) URL.revokeObjectURL(parsed.coverUrl);
        const book: LocalBook = {
          filename,
          path: bookPath(filename),
          title: parsed.metadata.title,
          author: parsed.metadata.author,
          cover: parsed.cover,
          contentKey: parsed.contentKey,
        };
        metadataCache.set(filename, book);
        books.push(book);
      } catch (error) {
        console.error("Failed to read book metadata:", filename, error);
        books.push({ filename, path: bookPath(filename), cover: null });
      }
    }
    return books;
  } catch (error) {
    console.error("Error fetching local books:", error);
    return [];
  }
}

/**
 * The bytes of a library file, or null when it is missing or unreadable.
 * A read error never deletes the file: it may be the user's only copy, and
 * the error is often passing (a busy disk, a permission fixed later).
 */
export async function loadFromCache(filename: string): Promise<Uint8Array | null> {
  try {
    if (!(await fs.exists(bookPath(filename), { baseDir }))) return null;
  } catch (error) {
    console.warn("Failed to read from cache:", filename, error);
    return null;
  }
  try {
    return await fs.readFile(bookPath(filename), { baseDir });
  } catch (error) {
    console.warn("Failed to read from cache:", filename, error);
    return null;
  }
}

export async function removeFromCache(filename: string): Promise<void> {
  if (!(await fs.exists(bookPath(filename), { baseDir }))) return;
  await fs.remove(bookPath(filename), { baseDir });
  metadataCache.delete(filename);
  notifyLocalLibraryChanged();
}

/** Names of the ".epub" files in the library folder; none when it does not exist. */
export async function listBookFiles(): Promise<string[]> {
  if (!(await fs.exists(BOOKS_DIR, { baseDir }))) return [];
  return (await fs.readDir(BOOKS_DIR, { baseDir })).filter((e) => !e.isDirectory && e.name.endsWith(".epub")).map((e) => e.name);
}

// ----- positions -----
const locations = () => loadStore(LOCATIONS_STORE);

export async function saveBookLocation(filename: string, cfi: string): Promise<void> {
  const store = await locations();
  await store.set(filename, cfi);
  await store.save();
}

/**
 * The saved reading position, or null for none. The unread mark "0" is not a
 * position: such a book opens at the start of its text and is not "in progress".
 */
export async function getBookLocation(filename: string): Promise<string | null> {
  const value = await (await locations()).get<unknown>(filename);
  return typeof value === "string" && value !== "" && value !== UNREAD_LOCATION ? value : null;
}

/** The position stored for the file as it stands (the unread mark included), or null for none. */
export async function getStoredBookLocation(filename: string): Promise<string | null> {
  const value = await (await locations()).get<unknown>(filename);
  return typeof value === "string" && value !== "" ? value : null;
}

/** Every file name that has an entry in the positions file (unread ones included). */
export async function bookLocationKeys(): Promise<string[]> {
  return (await locations()).keys();
}

/** The time a library book was added: none known from the file system, so its name's stamp. */
export function localAddedAt(book: LocalBook): number {
  return book.modifiedAt ?? stampTime(book.filename) ?? 0;
}
