// The one import pipeline behind the picker, dropped files, paths from the
// core and Store downloads: parse, recognise a book already in the library,
// otherwise save it with the position "0", announce it and open it.
//
//   const { handleFileSelect, importFilePath, importEpubData } = useBookImport({ onBookImported });
//
// Imports run on the page's script thread and may interleave at their waits;
// the duplicate check is not atomic with the save.
import { useStore } from "jotai";
import { useCallback, useMemo } from "react";
import { db, uploadToCloud, type AuthUser } from "../connected";
import { dialog, fs, readEpubFile } from "../platform";
import { trackBookImportFailure, trackEvent, reportError, activityActions, failureText, isBookRefused, isOnlineAtom, useToast, type ToastType } from "../common";
import { cacheBook, getBookLocation, getLocalBooks, loadFromCache, notifyLocalLibraryChanged, saveBookLocation, UNREAD_LOCATION } from "./bookCache";
import { toBytes } from "./contentKey";
import { parseEpubMetadata, type ParsedBook } from "./epubMetadata";
import { getImportFilename, libraryFilename } from "./importName";

export type ImportSource = "picker" | "drop" | "system" | "store";

export interface ImportedBookDetails {
  contentKey: string;
  title: string;
  author: string;
  coverUrl: string | null;
}

export type OnBookImported = (id: string, bytes: Uint8Array, location: string | undefined, details: ImportedBookDetails) => void | Promise<void>;

export interface ImportResult {
  imported: boolean;
  bookId: string;
}

export interface ImportEpubDataArgs {
  data: Uint8Array | ArrayBuffer;
  filePath: string;
  source: ImportSource;
  activityId?: string;
  openAfterImport?: boolean;
}

type Toast = (message: string, type?: ToastType) => void;
type Activities = ReturnType<typeof activityActions>;

const isEpubName = (path: string) => path.toLowerCase().endsWith(".epub");

/** The toast for a book refused for what it holds; it is neither kept nor opened. */
export const refusedBookText = (reason: string) => `This book was not imported: ${reason}.`;

/** Reads a book through the fs plug-in; paths outside its scope go through the core's reader. */
export async function readEpubFromPath(path: string): Promise<Uint8Array> {
  try {
    return await fs.readFile(path);
  } catch (error) {
    console.warn("Reading the EPUB through the file-system plug-in failed; using read_epub_file:", error);
    return toBytes(await readEpubFile(path));
  }
}

interface Deps {
  toast: Toast;
  activities: Activities;
  user: () => AuthUser | null;
  online: () => boolean;
  cloudBooks: () => Record<string, unknown>[];
  onBookImported?: OnBookImported;
}

async function findCloudCopy(deps: Deps, contentKey: string): Promise<(Record<string, unknown> & { id: string }) | null> {
  const known = deps.cloudBooks().find((r) => r.key === contentKey);
  if (known) return known as Record<string, unknown> & { id: string };
  const user = deps.user();
  if (!user) return null;
  const { data } = await db.queryOnce({ books: { $: { where: { and: [{ userId: user.id }, { key: contentKey }] }, limit: 1 } } });
  return data.books?.[0] ?? null;
}

async function openExisting(deps: Deps, args: { id: string; bytes: Uint8Array; location?: string; title: string; author?: string; contentKey: string; open: boolean }) {
  if (args.open) {
    await deps.onBookImported?.(args.id, args.bytes, args.location, { contentKey: args.contentKey, title: args.title, author: args.author || "Unknown Author", coverUrl: null });
    deps.toast(`Opened existing copy of ${args.title}`, "info");
  } else {
    deps.toast(`${args.title} is already in your library`, "info");
  }
}

async function importBook(
  deps: Deps,
  args: { filePath: string; data: Uint8Array; parsed: ParsedBook; activityId?: string; open?: (id: string) => Promise<void> },
): Promise<{ bookId: string; filename: string; synced: boolean }> {
  const user = deps.user();
  let stage = "cache";
  try {
    const importName = getImportFilename(args.filePath, args.parsed.metadata.title);
    const filename = libraryFilename(importName);
    const recordId = db.id();
    if (args.activityId) deps.activities.updateActivity(args.activityId, { detail: "Saving book" });
    await cacheBook({
      filename,
      data: args.data,
      bookInfo: { title: args.parsed.metadata.title, author: args.parsed.metadata.author, cover: args.parsed.cover, contentKey: args.parsed.contentKey },
    });
    stage = "location";
    await saveBookLocation(filename, UNREAD_LOCATION);
    notifyLocalLibraryChanged();
    const online = deps.online();
    trackEvent("book_imported", { signedIn: !!user, online });
    if (!user || !online) {
      deps.toast(!user ? "Book saved locally" : "Book saved locally. Will sync to cloud when online.", !user ? "success" : "info");
      await args.open?.(filename);
      return { bookId: filename, filename, synced: false };
    }
    deps.toast("Book saved locally. Syncing to cloud.", "success");
    const upload = uploadToCloud({
      user,
      bookId: recordId,
      uniqueFilename: filename,
      data: args.data,
      metadata: args.parsed.metadata,
      contentKey: args.parsed.contentKey,
      cover: args.parsed.cover,
      originalFilename: importName,
      activityId: args.open ? args.activityId : undefined,
    });
    if (!args.open) {
      void upload;
      return { bookId: recordId, filename, synced: false };
    }
    const synced = await upload;
    await args.open(synced ? recordId : filename);
    return { bookId: synced ? recordId : filename, filename, synced };
  } catch (error) {
    trackEvent("book_import_failed", { reason: stage });
    reportError(error);
    deps.toast(failureText("Failed to import book", error), "error");
    throw error;
  }
}

export async function importEpubDataWith(deps: Deps, { data, filePath, source, activityId, openAfterImport = true }: ImportEpubDataArgs): Promise<ImportResult> {
  const bytes = data instanceof Uint8Array ? data : new Uint8Array(data);
  if (activityId) deps.activities.updateActivity(activityId, { title: "Importing book", detail: "Processing book metadata" });
  let parsed: ParsedBook;
  try {
    parsed = await parseEpubMetadata(bytes, { checkDocuments: true, thumbnail: true });
  } catch (error) {
    trackBookImportFailure("parse", source);
    // The reason is the message; callers leave out their own toast for it.
    if (isBookRefused(error)) deps.toast(refusedBookText(error.message), "error");
    throw error;
  }
  // The cover is shown from the library list's own copy; this URL is not kept.
  if (parsed.coverUrl) URL.revokeObjectURL(parsed.coverUrl);
  if (activityId) deps.activities.updateActivity(activityId, { detail: "Checking library" });
  const { contentKey } = parsed;

  const cloud = await findCloudCopy(deps, contentKey);
  if (cloud) {
    const storagePath = typeof cloud.storagePath === "string" ? cloud.storagePath : "";
    const filename = storagePath.slice(storagePath.lastIndexOf("/") + 1) || "book.epub";
    let local = await loadFromCache(filename);
    if (!local) {
      await cacheBook({ filename, data: bytes });
      local = bytes;
    }
    const title = (typeof cloud.title === "string" && cloud.title) || filename;
    await openExisting(deps, {
      id: cloud.id,
      bytes: local,
      location: typeof cloud.location === "string" ? cloud.location : undefined,
      title,
      author: typeof cloud.author === "string" ? cloud.author : undefined,
      contentKey,
      open: openAfterImport,
    });
    return { imported: false, bookId: cloud.id };
  }

  const existing = (await getLocalBooks()).find((b) => b.contentKey === contentKey);
  if (existing) {
    const local = await loadFromCache(existing.filename);
    if (!local) throw new Error("Missing cached EPUB for existing local book");
    const location = (await getBookLocation(existing.filename)) ?? undefined;
    await openExisting(deps, {
      id: existing.filename,
      bytes: local,
      location,
      title: existing.title || existing.filename,
      author: existing.author,
      contentKey,
      open: openAfterImport,
    });
    return { imported: false, bookId: existing.filename };
  }

  const details: ImportedBookDetails = {
    contentKey,
    title: parsed.metadata.title || "Untitled Book",
    author: parsed.metadata.author || "Unknown Author",
    coverUrl: null,
  };
  const open = openAfterImport ? async (id: string) => void (await deps.onBookImported?.(id, bytes, undefined, details)) : undefined;
  const result = await importBook(deps, { filePath, data: bytes, parsed, activityId, open });
  return { imported: true, bookId: result.bookId };
}

/** Reads and imports the book at a path; the activity shows while it runs. */
export async function importFilePathWith(deps: Deps, path: string, source: ImportSource, onFileSelected?: (path: string) => void): Promise<void> {
  if (!path || !(isEpubName(path) || /^(content|file):\/\//i.test(path))) {
    trackBookImportFailure("unsupported_file", source, path);
    deps.toast("Please select an EPUB file", "info");
    return;
  }
  onFileSelected?.(path);
  const activityId = deps.activities.startActivity({ title: "Importing book", detail: "Reading EPUB", scope: "book-import" });
  try {
    let data: Uint8Array;
    try {
      data = await readEpubFromPath(path);
    } catch (error) {
      trackBookImportFailure("read", source);
      throw error;
    }
    await importEpubDataWith(deps, { data, filePath: path, source, activityId });
  } finally {
    deps.activities.finishActivity(activityId);
  }
}

/** Dropped files: the fs plug-in only (the drop put them in its scope), each on its own. */
export async function importDroppedPaths(deps: Deps, paths: string[]): Promise<void> {
  for (const path of paths) {
    if (!isEpubName(path)) {
      trackBookImportFailure("unsupported_file", "drop", path);
      deps.toast("Only EPUB files can be imported", "error");
      continue;
    }
    const activityId = deps.activities.startActivity({ title: "Importing book", detail: "Reading EPUB", scope: "book-import" });
    try {
      let data: Uint8Array;
      try {
        data = await fs.readFile(path);
      } catch (error) {
        trackBookImportFailure("read", "drop");
        throw error;
      }
      await importEpubDataWith(deps, { data, filePath: path, activityId, source: "drop" });
    } catch (error) {
      if (!isBookRefused(error)) {
        reportError(error);
        deps.toast(failureText("Failed to import book", error), "error");
      }
    } finally {
      deps.activities.finishActivity(activityId);
    }
  }
}

export interface UseBookImportOptions {
  onBookImported?: OnBookImported;
  onFileSelected?: (path: string) => void;
}

/** Cloud records the live query holds, for the duplicate check. */
export function useCloudBookRecords(): Record<string, unknown>[] {
  const { user } = db.useAuth();
  const query = db.useQuery(user ? { books: { $: { where: { userId: user.id } }, cover: {} } } : null);
  return useMemo(() => (query.data?.books ?? []) as Record<string, unknown>[], [query.data]);
}

export function useBookImport({ onBookImported, onFileSelected }: UseBookImportOptions = {}) {
  const store = useStore();
  const { addToast } = useToast();
  const auth = db.useAuth();
  const cloudBooks = useCloudBookRecords();
  const isExternalOpenReady = !auth.isLoading;

  const deps = useMemo<Deps>(
    () => ({
      toast: (message, type) => void addToast(message, type),
      activities: activityActions(store),
      user: () => auth.user,
      online: () => store.get(isOnlineAtom),
      cloudBooks: () => cloudBooks,
      onBookImported,
    }),
    [addToast, store, auth.user, cloudBooks, onBookImported],
  );

  const importEpubData = useCallback((args: ImportEpubDataArgs) => importEpubDataWith(deps, args), [deps]);
  const importFilePath = useCallback((path: string, source: ImportSource) => importFilePathWith(deps, path, source, onFileSelected), [deps, onFileSelected]);
  const handleFileSelect = useCallback(async () => {
    try {
      const chosen = await dialog.open({ multiple: true, filters: [{ name: "EPUB", extensions: ["epub"] }], pickerMode: "document" });
      if (!chosen) return;
      for (const path of Array.isArray(chosen) ? chosen : [chosen]) await importFilePath(path, "picker");
    } catch (error) {
      console.error("Error selecting EPUB:", error);
      if (!isBookRefused(error)) addToast(failureText("Failed to select EPUB file", error), "error");
    }
  }, [importFilePath, addToast]);
  const importDropped = useCallback((paths: string[]) => importDroppedPaths(deps, paths), [deps]);

  return { handleFileSelect, importFilePath, importEpubData, importDropped, isExternalOpenReady };
}
