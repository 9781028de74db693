// The cloud copy of a newly imported book: its EPUB and cover in the hosted
// database's storage and a `books` record that names them. The import calls
// it when a user is signed in and the device is online.
//
//   const inCloud = await uploadToCloud({ user, bookId: db.id(), uniqueFilename, data, metadata, contentKey, cover, originalFilename });
import { activityActions, appStore, reportError, showToast } from "../../common";
import { db, type AuthUser } from "../db";
import {
  COVER_CONTENT_TYPE,
  COVER_FILE_NAME,
  EPUB_CONTENT_TYPE,
  asBytes,
  bookStoragePath,
  coverStoragePath,
  fileHashOfStart,
  fileOf,
  uploadBatch,
} from "./bookFiles";
import { claimUpload } from "./inFlight";

export interface UploadRequest {
  user: AuthUser;
  /** The new record's id, a random UUID made by the caller. */
  bookId: string;
  /** The book's name in the library folder. */
  uniqueFilename: string;
  data: ArrayBuffer | Uint8Array;
  metadata: { title?: string | null; author?: string | null } | null;
  contentKey: string;
  cover: Blob | null;
  /** The imported file's own name. */
  originalFilename: string;
  activityId?: string;
}

export const ALREADY_SYNCED = "Book already synced to cloud";
export const UPLOAD_FAILED = "Failed to sync book to cloud. Saved locally.";

/** Looks up the user's record of a content key, if any. */
export async function findBookRecord(userId: string, contentKey: string) {
  const { data } = await db.queryOnce({ books: { $: { where: { and: [{ userId }, { key: contentKey }] }, limit: 1 } } });
  return data.books?.[0] ?? null;
}

/**
 * True when the book is in the cloud afterwards (uploaded now or found
 * there); false when its upload is already running (no message) or failed.
 */
export async function uploadToCloud(req: UploadRequest): Promise<boolean> {
  const release = claimUpload(req.user.id, req.contentKey);
  if (!release) return false;
  const files = uploadBatch();
  try {
    const bytes = asBytes(req.data);
    const fileHash = await fileHashOfStart(bytes);
    const existing = await findBookRecord(req.user.id, req.contentKey);
    if (existing && typeof existing.storagePath === "string" && existing.storagePath !== "") {
      showToast(ALREADY_SYNCED, "info");
      return true;
    }
    if (req.activityId) activityActions(appStore).updateActivity(req.activityId, { title: "Importing book", detail: "Syncing to cloud" });
    const storagePath = bookStoragePath(req.user.id, req.bookId, req.uniqueFilename);
    const coverPath = req.cover ? coverStoragePath(req.user.id, req.bookId) : null;
    const coverId = req.cover && coverPath ? await files.upload(coverPath, fileOf(req.cover, COVER_FILE_NAME, COVER_CONTENT_TYPE), COVER_CONTENT_TYPE) : null;
    await files.upload(storagePath, fileOf(bytes, req.uniqueFilename, EPUB_CONTENT_TYPE), EPUB_CONTENT_TYPE);
    const title = req.metadata?.title || req.originalFilename;
    const record = db.tx.books[req.bookId].update({
      userId: req.user.id,
      originalFilename: req.originalFilename,
      storagePath,
      ...(coverPath ? { coverImagePath: coverPath } : {}),
      fileHash,
      key: req.contentKey,
      uploadedAt: new Date().toISOString(),
      title,
      ...(req.metadata?.author ? { author: req.metadata.author } : {}),
    });
    await db.transact(record.link(coverId ? { owner: req.user.id, cover: coverId } : { owner: req.user.id }));
    showToast(`Book synced to cloud: ${title}`, "success");
    return true;
  } catch (error) {
    reportError(error);
    showToast(UPLOAD_FAILED, "error");
    console.error("Failed to upload book:", error);
    await files.discard();
    return false;
  } finally {
    release();
  }
}
