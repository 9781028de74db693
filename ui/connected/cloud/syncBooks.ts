// The library sync: every book of the local library that the user's cloud
// lacks is uploaded, one after another. One run at a time per page, and at
// most one start per SYNC_COOLDOWN (counted from the previous start); calls
// in between are dropped. The sync shows nothing; the log says what failed.
//
//   await syncBooksToCloudInternal(user, localLibrary);
import type { AuthUser } from "../db";
import { db } from "../db";
import { COVER_CONTENT_TYPE, COVER_FILE_NAME, bookStoragePath, coverStoragePath, fileHashOfStart, fileOf, uploadBatch } from "./bookFiles";
import { claimUpload } from "./inFlight";
import { findBookRecord } from "./uploadToCloud";

export const SYNC_COOLDOWN = 60_000;

/** What the sync needs of the local library (the library hands it in). */
export interface LocalLibrarySource {
  /** The library folder's books in listing order; the content key when the metadata could be read. */
  list(): Promise<{ filename: string; contentKey?: string }[]>;
  /** The file's bytes, or null when it cannot be read. */
  read(filename: string): Promise<Uint8Array | null>;
  parse(bytes: Uint8Array): Promise<{ contentKey: string; title?: string; author?: string; cover: Blob | null }>;
  /** The reading position saved for the file as stored (the unread mark "0" included), or null. */
  savedPosition(filename: string): Promise<string | null>;
  isStarterBook(contentKey: string | undefined): boolean;
}

let isSyncing = false;
let lastSyncTime = 0;

/** Forgets the page's sync state (tests). */
export function resetSyncState(): void {
  isSyncing = false;
  lastSyncTime = 0;
}

export async function syncBooksToCloudInternal(user: AuthUser, library: LocalLibrarySource, now: () => number = Date.now): Promise<void> {
  const startedAt = now();
  if (isSyncing || startedAt - lastSyncTime < SYNC_COOLDOWN) return;
  isSyncing = true;
  lastSyncTime = startedAt;
  try {
    for (const book of await library.list()) {
      try {
        await syncBook(user, library, book);
      } catch (error) {
        console.error("Failed to sync book:", error);
      }
    }
  } finally {
    isSyncing = false;
  }
}

async function syncBook(user: AuthUser, library: LocalLibrarySource, book: { filename: string; contentKey?: string }): Promise<void> {
  // The starter book goes up once it has been opened, not before.
  if (library.isStarterBook(book.contentKey) && (await library.savedPosition(book.filename)) === null) return;
  const bytes = await library.read(book.filename);
  if (!bytes) return;
  const parsed = await library.parse(bytes);
  if (await findBookRecord(user.id, parsed.contentKey)) return;
  // An import uploading the same book now makes the record itself.
  const release = claimUpload(user.id, parsed.contentKey);
  if (!release) return;
  const files = uploadBatch();
  try {
    const id = db.id();
    const storagePath = bookStoragePath(user.id, id, book.filename);
    await files.upload(storagePath, fileOf(bytes, book.filename));
    const coverPath = parsed.cover ? coverStoragePath(user.id, id) : null;
    const coverId = parsed.cover && coverPath ? await files.upload(coverPath, fileOf(parsed.cover, COVER_FILE_NAME, COVER_CONTENT_TYPE), COVER_CONTENT_TYPE) : null;
    const location = await library.savedPosition(book.filename);
    const fileHash = await fileHashOfStart(bytes);
    const record = db.tx.books[id].update({
      userId: user.id,
      key: parsed.contentKey,
      // The title is required: a book without one is named by its file, or
      // the refused write would upload it again at every start.
      title: parsed.title || book.filename,
      ...(parsed.author ? { author: parsed.author } : {}),
      originalFilename: book.filename,
      storagePath,
      ...(coverPath ? { coverImagePath: coverPath } : {}),
      fileHash,
      uploadedAt: new Date().toISOString(),
      ...(location !== null ? { location } : {}),
    });
    await db.transact(record.link(coverId ? { owner: user.id, cover: coverId } : { owner: user.id }));
  } catch (error) {
    await files.discard();
    throw error;
  } finally {
    release();
  }
}
