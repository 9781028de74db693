// The root view's position saving: one location saver for the page, fed with
// every string position of the open book and flushed when there is none, when
// the window loses focus, on page hide, when the document is hidden and on
// unmount. A position is written to the local library's book-locations.json
// and, for a cloud book of the signed-in user, to its record.
import { useEffect, useRef } from "react";
import { db } from "../connected";
import { listBookFiles, saveBookLocation, canSaveBookLocation } from "../library";
import { createLocationSaver, type LocationSaver } from "./locationSaver";

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

export interface PositionEntry {
  bookId: string;
  location: string;
  userId: string | null;
  online: boolean;
  [key: string]: unknown;
}

export async function saveReadingPosition({ bookId, location, userId, online }: PositionEntry): Promise<void> {
  const files = await listBookFiles().catch(() => [] as string[]);
  const file = files.find((name) => `books/${name}`.includes(bookId) || name === bookId);
  if (file) await saveBookLocation(file, location);
  if (UUID.test(bookId) && userId && online) {
    const { data } = await db.queryOnce({ books: { $: { where: { id: bookId, userId }, limit: 1 } } });
    const record = data.books?.[0];
    if (canSaveBookLocation(record as Record<string, unknown> | undefined, userId)) await db.transact([db.tx.books[bookId].update({ location }, { upsert: false })]);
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
