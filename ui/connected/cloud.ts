// The cloud book record: uploads of imported books and the background sync
// of the local library. Files go to the hosted database's storage.
import { calculateFileHash } from "../platform";
import { showToast, activityActions, appStore } from "../common";
import { db, type AuthUser } from "./db";

export interface UploadRequest {
  user: AuthUser;
  bookId: string;
  uniqueFilename: string;
  data: ArrayBuffer | Uint8Array;
  metadata: { title?: string | null; author?: string | null } | null;
  contentKey: string;
  cover: Blob | null;
  originalFilename: string;
  activityId?: string;
}

/** Uploads running now, by user id and content key. */
export const IN_FLIGHT = new Set<string>();

async function putFile(path: string, blob: Blob): Promise<string> {
  const { data } = await db.storage.uploadFile(path, blob, { contentType: blob.type });
  return data.id;
}

export async function uploadToCloud(req: UploadRequest): Promise<boolean> {
  const flightKey = `${req.user.id}\u0000${req.contentKey}`;
  if (IN_FLIGHT.has(flightKey)) return false;
  IN_FLIGHT.add(flightKey);
  try {
    const existing = await db.queryOnce({
      books: { $: { where: { and: [{ userId: req.user.id }, { key: req.contentKey }] }, limit: 1 } },
    });
    const record = existing.data.books?.[0];
    if (record && typeof record.storagePath === "string" && record.storagePath !== "") {
      showToast("Book already synced to cloud", "info");
      return true;
    }
    if (req.activityId) activityActions(appStore).updateActivity(req.activityId, { detail: "Syncing to cloud" });
    const bytes = req.data instanceof Uint8Array ? req.data : new Uint8Array(req.data);
    const fileHash = await calculateFileHash(bytes.subarray(0, 100));
    const folder = `${req.user.id}/books/${req.bookId}/`;
    let coverPath: string | null = null;
    let coverId: string | null = null;
    if (req.cover) {
      coverPath = `${folder}cover.jpg`;
      coverId = await putFile(coverPath, new Blob([req.cover], { type: "image/jpeg" }));
    }
    const storagePath = `${folder}${req.uniqueFilename}`;
    await putFile(storagePath, new Blob([bytes.slice()], { type: "application/epub+zip" }));
    const title = req.metadata?.title || req.originalFilename;
    await db.transact(
      db.tx.books[req.bookId].update({
        userId: req.user.id,
        originalFilename: req.originalFilename,
        storagePath,
        coverImagePath: coverPath,
        fileHash,
        key: req.contentKey,
        uploadedAt: new Date().toISOString(),
        title,
        author: req.metadata?.author ?? undefined,
      }).link(coverId ? { owner: req.user.id, cover: coverId } : { owner: req.user.id }),
    );
    showToast(`Book synced to cloud: ${title}`, "success");
    return true;
  } catch (error) {
    console.error("Failed to sync book to cloud:", error);
    showToast("Failed to sync book to cloud. Saved locally.", "error");
    return false;
  } finally {
    IN_FLIGHT.delete(flightKey);
  }
}

/** A local book as the library reports it for syncing. */
export interface LocalBook {
  contentKey: string;
  starterBook?: boolean;
  hasSavedPosition?: boolean;
  upload: (user: AuthUser) => Promise<boolean>;
}

let listLocalBooks: () => Promise<LocalBook[]> = async () => [];

/** The library registers how to list its books (the library folder, metadata and positions). */
export function setLocalBookSource(source: () => Promise<LocalBook[]>): void {
  listLocalBooks = source;
}

export const SYNC_INTERVAL_MS = 60_000;
let lastSyncAt = -Infinity;
let syncing = false;

export async function syncBooksToCloudInternal(user: AuthUser, now: () => number = Date.now): Promise<void> {
  if (syncing || now() - lastSyncAt < SYNC_INTERVAL_MS) return;
  syncing = true;
  lastSyncAt = now();
  try {
    const books = await listLocalBooks();
    const { data } = await db.queryOnce({ books: { $: { where: { userId: user.id } } } });
    const known = new Set((data.books ?? []).filter((r) => typeof r.storagePath === "string" && r.storagePath).map((r) => r.key));
    for (const book of books) {
      if (known.has(book.contentKey)) continue;
      if (book.starterBook && !book.hasSavedPosition) continue;
      try {
        await book.upload(user);
      } catch (error) {
        console.error("Failed to sync book:", error);
      }
    }
  } finally {
    syncing = false;
  }
}
