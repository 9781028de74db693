// The local library: one EPUB file per book in the "books" folder of the
// application's local-data directory, reading positions in the store file
// "book-locations.json", and each book's details (title, author, content
// key, cover thumbnail) kept in the store file "library-index.json" with the
// thumbnails in "books/covers", so that a start reads no book: a book is
// parsed once, when it is imported or first listed.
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
export const LIBRARY_INDEX_STORE = "library-index.json";
export const COVERS_DIR = `${BOOKS_DIR}/covers`;
const baseDir = fs.BaseDirectory.AppLocalData;

/** Position of a book imported and never opened. */
export const UNREAD_LOCATION = "0";

export interface BookInfo {
  title?: string | null;
  author?: string | null;
  /** The cover as the library draws it: the thumbnail (parseEpubMetadata with `thumbnail`). */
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

// ----- the kept details -----
interface IndexEntry {
  title?: string;
  author?: string;
  contentKey?: string;
  /** The thumbnail's name in COVERS_DIR. */
  cover?: string;
}

const libraryIndex = () => loadStore(LIBRARY_INDEX_STORE);
const coverName = (filename: string) => `${filename.replace(/[^\w.-]/g, "_")}.jpg`;
const optionalText = (value: unknown) => value === undefined || typeof value === "string";

function isIndexEntry(value: unknown): value is IndexEntry {
  if (!value || typeof value !== "object" || Array.isArray(value)) return false;
  const entry = value as Record<string, unknown>;
  return (
    optionalText(entry.title) &&
    optionalText(entry.author) &&
    optionalText(entry.contentKey) &&
    (entry.cover === undefined || (typeof entry.cover === "string" && /^[\w.-]+\.jpg$/.test(entry.cover) && !entry.cover.startsWith("..")))
  );
}

async function readIndex(): Promise<Map<string, IndexEntry>> {
  try {
    return new Map((await (await libraryIndex()).entries()).filter((e): e is [string, IndexEntry] => isIndexEntry(e[1])));
  } catch (error) {
    console.warn("Failed to read the library index:", error);
    return new Map();
  }
}

/** Keeps a book's details and its thumbnail; a failure only costs a parse at the next start. */
async function keepDetails(book: LocalBook): Promise<void> {
  try {
    const entry: IndexEntry = { title: book.title, author: book.author, contentKey: book.contentKey };
    if (book.cover) {
      entry.cover = coverName(book.filename);
      if (!(await fs.exists(COVERS_DIR, { baseDir }))) await fs.mkdir(COVERS_DIR, { baseDir, recursive: true });
      await fs.writeFile(`${COVERS_DIR}/${entry.cover}`, new Uint8Array(await book.cover.arrayBuffer()), { baseDir });
    }
    const index = await libraryIndex();
    await index.set(book.filename, entry);
    await index.save();
  } catch (error) {
    console.warn("Failed to keep book details:", book.filename, error);
  }
}

async function forgetDetails(filename: string): Promise<void> {
  try {
    const index = await libraryIndex();
    const entry = await index.get<unknown>(filename);
    if (entry === undefined) return;
    await index.delete(filename);
    await index.save();
    if (isIndexEntry(entry) && entry.cover && (await fs.exists(`${COVERS_DIR}/${entry.cover}`, { baseDir })))
      await fs.remove(`${COVERS_DIR}/${entry.cover}`, { baseDir });
  } catch (error) {
    console.warn("Failed to forget book details:", filename, error);
  }
}

async function keptBook(filename: string, entry: IndexEntry): Promise<LocalBook> {
  let cover: Blob | null = null;
  if (entry.cover) {
    try {
      cover = new Blob([(await fs.readFile(`${COVERS_DIR}/${entry.cover}`, { baseDir })) as Uint8Array<ArrayBuffer>], { type: "image/jpeg" });
    } catch {
      // a thumbnail removed by hand: the book shows without its cover
    }
  }
  return { filename, path: bookPath(filename), title: entry.title, author: entry.author, contentKey: entry.contentKey, cover };
}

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
      const book: LocalBook = {
        filename,
        path: bookPath(filename),
        title: bookInfo.title ?? undefined,
        author: bookInfo.author ?? undefined,
        cover: bookInfo.cover ?? null,
        contentKey: bookInfo.contentKey ?? undefined,
      };
      metadataCache.set(filename, book);
      await keepDetails(book);
    } else {
      metadataCache.delete(filename);
      await forgetDetails(filename);
    }
    return bookPath(filename);
  } catch (error) {
    console.error("Failed to cache book:", error);
    throw error;
  }
}

// Listings at the same time (the list, the Store, the cloud sync) share each read.
const reading = new Map<string, Promise<LocalBook>>();

/** A book that no index lists yet (a library of an older version): read once, then kept. */
function readOnce(filename: string): Promise<LocalBook> {
  let read = reading.get(filename);
  if (!read) {
    read = (async () => {
      const parsed = await parseEpubMetadata(await fs.readFile(bookPath(filename), { baseDir }), { thumbnail: true });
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
      await keepDetails(book);
      return book;
    })().finally(() => reading.delete(filename));
    reading.set(filename, read);
  }
  return read;
}

export async function getLocalBooks(): Promise<LocalBook[]> {
  try {
    await ensureBooksDir();
    const names = (await fs.readDir(BOOKS_DIR, { baseDir })).filter((e) => !e.isDirectory && e.name.endsWith(".epub")).map((e) => e.name);
    for (const name of [...metadataCache.keys()]) if (!names.includes(name)) metadataCache.delete(name);
    const books: LocalBook[] = [];
    let index: Map<string, IndexEntry> | null = null;
    for (const filename of names) {
      const cached = metadataCache.get(filename);
      if (cached) {
        books.push(cached);
        continue;
      }
      index ??= await readIndex();
      const kept = index.get(filename);
      if (kept) {
        const book = await keptBook(filename, kept);
        metadataCache.set(filename, book);
        books.push(book);
        continue;
      }
      try {
        books.push(await readOnce(filename));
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
  await forgetDetails(filename);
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

/** The thumbnail of a library book with this content key, for the reader; null when none is kept. */
export function findCoverThumbnail(contentKey: string): Blob | null {
  for (const book of metadataCache.values()) if (book.contentKey === contentKey && book.cover) return book.cover;
  return null;
}
