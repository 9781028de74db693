// The root view's position saving: one location saver for the page, fed with
// every string position of the open book and flushed when there is none, when
// the window loses focus, on page hide, when the document is hidden and on
// unmount. A position is written to the local library's book-locations.json
// and, for a cloud book of the signed-in user, to its record.
import { useEffect, useRef } from "react";
import { db } from "../connected";
import { BaseDirectory, readDir } from "../platform/fs";
import { loadStore } from "../platform/store";
import { createLocationSaver, type LocationSaver } from "./locationSaver";

export const BOOK_LOCATIONS_FILE = "book-locations.json";
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

export interface PositionEntry {
  bookId: string;
  location: string;
  userId: string | null;
  online: boolean;
  [key: string]: unknown;
}

/** True when the cloud record exists, belongs to the user and has its file stored. */
export function canSaveBookLocation(record: Record<string, unknown> | null | undefined, userId: string): boolean {
  return !!record && record.userId === userId && typeof record.storagePath === "string" && record.storagePath.trim() !== "";
}

export async function saveReadingPosition({ bookId, location, userId, online }: PositionEntry): Promise<void> {
  let entries: { name: string; isFile: boolean }[] = [];
  try {
    entries = await readDir("books", { baseDir: BaseDirectory.AppLocalData });
  } catch {
    entries = [];
  }
  const file = entries.find((e) => e.isFile && (`books/${e.name}`.includes(bookId) || e.name === bookId));
  if (file) {
    const store = await loadStore(BOOK_LOCATIONS_FILE);
    await store.set(file.name, location);
    await store.save();
  }
  if (UUID.test(bookId) && userId && online) {
    const { data } = await db.queryOnce({ books: { $: { where: { id: bookId }, limit: 1 } } });
    const record = data.books?.[0];
    if (canSaveBookLocation(record, userId)) await db.transact([db.tx.books[bookId].update({ location }, { upsert: false })]);
  }
}

export function useLocationSaving(bookId: string | null, location: string | number, userId: string | null, online: boolean, save: (entry: PositionEntry) => Promise<void> = saveReadingPosition): void {
  const saver = useRef<LocationSaver<PositionEntry> | null>(null);
  saver.current ??= createLocationSaver<PositionEntry>({ save });

  useEffect(() => {
    if (bookId && typeof location === "string") saver.current!.schedule({ bookId, location, userId, online });
    else void saver.current!.flush();
  }, [bookId, location, userId, online]);

  useEffect(() => {
    const flush = () => void saver.current!.flush();
    const onVisibility = () => {
      if (document.visibilityState === "hidden") flush();
    };
    window.addEventListener("blur", flush);
    window.addEventListener("pagehide", flush);
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      window.removeEventListener("blur", flush);
      window.removeEventListener("pagehide", flush);
      document.removeEventListener("visibilitychange", onVisibility);
      flush();
    };
  }, []);
}
