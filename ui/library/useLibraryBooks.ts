// The library list hook: local files with their positions merged with the
// signed-in user's cloud records, refreshed on library changes and when the
// window comes back; opening and removing books; and the window drop import.
//
//   const { books, openBook, deleteBook } = useLibraryBooks(onOpen);
import { atom, useSetAtom } from "jotai";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { db } from "../connected";
import { setAnalyticsLibraryState, reportError, useToast } from "../common";
import { getBookLocation, getLocalBooks, loadFromCache, removeFromCache, subscribeToLocalLibraryChanges, type LocalBook } from "./bookCache";
import { useBookImport, useCloudBookRecords } from "./bookImport";
import { subscribeToFileDrops } from "./dropImport";
import { cloudLibraryBook, countOwnBooks, hasBookStoragePath, libraryBookCopies, localLibraryBook, mergeLibraryBooks, type LibraryBook } from "./libraryBooks";
import { isStarterBook } from "./starterBook";
import { loadBookBytes } from "./cloudFiles";

/** True while the merged library list is not empty (the top bar reads it). */
export const hasBooksAtom = atom(false);

export interface OpenedBookDetails {
  title: string;
  author: string;
  coverUrl: string | null;
  contentKey?: string;
  starterBook?: true;
}

export type LibraryOpenCallback = (bytes: Uint8Array, id: string, location: string | undefined, details: OpenedBookDetails) => void | Promise<void>;

export const REFRESH_AFTER_FOCUS_MS = 700;

/** The bytes of a listed book: the library file, else (for a cloud book) its stored copy. */
export async function loadLibraryBookBytes(book: LibraryBook): Promise<Uint8Array | null> {
  if (book.source === "local") return loadFromCache(book.filename);
  const local = book.localFilename ? await loadFromCache(book.localFilename) : null;
  if (local) return local;
  return book.storagePath ? loadBookBytes(book.storagePath) : null;
}

// One object URL per cover blob for the page's life; a blob that leaves the
// cache gives its URL back.
const coverUrls = new WeakMap<Blob, string>();
function coverUrlOf(cover: Blob | null): string | null {
  if (!cover) return null;
  let url = coverUrls.get(cover);
  if (!url) {
    url = URL.createObjectURL(cover);
    coverUrls.set(cover, url);
  }
  return url;
}

export function useLibraryBooks(onOpen?: LibraryOpenCallback) {
  const { addToast } = useToast();
  const setHasBooks = useSetAtom(hasBooksAtom);
  const { user } = db.useAuth();
  const cloudRecords = useCloudBookRecords();
  const [local, setLocal] = useState<LibraryBook[]>([]);
  const [localLoaded, setLocalLoaded] = useState(false);
  const [loadingBookId, setLoadingBookId] = useState<string | null>(null);
  const [deletingBookId, setDeletingBookId] = useState<string | null>(null);
  const loadingRef = useRef(false);
  const deletingRef = useRef(false);
  const refreshNumber = useRef(0);
  const onOpenRef = useRef(onOpen);
  onOpenRef.current = onOpen;

  const refresh = useCallback(async () => {
    const number = ++refreshNumber.current;
    const files: LocalBook[] = await getLocalBooks();
    const books = await Promise.all(
      files.map(async (f) => localLibraryBook(f, await getBookLocation(f.filename).catch(() => null), coverUrlOf(f.cover))),
    );
    if (number !== refreshNumber.current) return;
    setLocal(books);
    setLocalLoaded(true);
  }, []);

  useEffect(() => {
    void refresh();
    return subscribeToLocalLibraryChanges(() => void refresh());
  }, [refresh]);

  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const later = () => {
      clearTimeout(timer);
      timer = setTimeout(() => void refresh(), REFRESH_AFTER_FOCUS_MS);
    };
    const onVisible = () => {
      if (document.visibilityState === "visible") later();
    };
    window.addEventListener("focus", later);
    document.addEventListener("visibilitychange", onVisible);
    return () => {
      clearTimeout(timer);
      window.removeEventListener("focus", later);
      document.removeEventListener("visibilitychange", onVisible);
    };
  }, [refresh]);

  const cloud = useMemo(() => cloudRecords.filter(hasBookStoragePath).map((r) => cloudLibraryBook(r as Record<string, unknown> & { id: string })), [cloudRecords]);
  const books = useMemo(() => mergeLibraryBooks(cloud, local), [cloud, local]);
  const unmerged = useMemo(() => [...cloud, ...local], [cloud, local]);

  useEffect(() => {
    setHasBooks(books.length > 0);
    if (localLoaded) setAnalyticsLibraryState(countOwnBooks(books));
  }, [books, localLoaded, setHasBooks]);

  const openWith = useCallback(async (bytes: Uint8Array, id: string, location: string | undefined, details: OpenedBookDetails) => {
    await onOpenRef.current?.(bytes, id, location, details);
  }, []);

  const onBookImported = useCallback(
    (id: string, bytes: Uint8Array, location: string | undefined, details: { contentKey: string; title: string; author: string; coverUrl: string | null }) =>
      openWith(bytes, id, location, { ...details, ...(isStarterBook(details.contentKey) ? { starterBook: true as const } : {}) }),
    [openWith],
  );
  const { importDropped } = useBookImport({ onBookImported });
  const importDroppedRef = useRef(importDropped);
  importDroppedRef.current = importDropped;
  useEffect(
    () =>
      subscribeToFileDrops(async (paths) => {
        await importDroppedRef.current(paths);
        await refresh();
      }),
    [refresh],
  );

  const openBook = useCallback(
    async (book: LibraryBook) => {
      if (loadingRef.current) return;
      loadingRef.current = true;
      setLoadingBookId(book.id);
      try {
        const bytes = await loadLibraryBookBytes(book);
        if (!bytes) {
          addToast("Failed to load book", "error");
          return;
        }
        await openWith(bytes, book.id, book.location ?? undefined, {
          title: book.title,
          author: book.author,
          coverUrl: book.coverUrl,
          contentKey: book.contentKey,
          ...(isStarterBook(book.contentKey) ? { starterBook: true as const } : {}),
        });
      } catch (error) {
        reportError(error);
        addToast("Failed to load book", "error");
      } finally {
        loadingRef.current = false;
        setLoadingBookId(null);
      }
    },
    [addToast, openWith],
  );

  const deleteBook = useCallback(
    async (book: LibraryBook) => {
      if (deletingRef.current) return;
      deletingRef.current = true;
      setDeletingBookId(book.id);
      try {
        for (const copy of libraryBookCopies(book, unmerged)) {
          await removeFromCache(copy.filename);
          if (copy.source === "local") {
            setLocal((list) => list.filter((b) => b.id !== copy.id));
          } else if (user) {
            if (copy.storagePath) await db.storage.delete(copy.storagePath);
            if (copy.coverImagePath) await db.storage.delete(copy.coverImagePath);
            await db.transact(db.tx.books[copy.id].delete());
          }
        }
        addToast("Book removed from your library", "success");
      } catch (error) {
        reportError(error);
        addToast("Failed to delete book", "error");
      } finally {
        deletingRef.current = false;
        setDeletingBookId(null);
      }
    },
    [addToast, unmerged, user],
  );

  return { books, isLoading: !localLoaded && books.length === 0, loadingBookId, deletingBookId, openBook, deleteBook, refresh };
}
