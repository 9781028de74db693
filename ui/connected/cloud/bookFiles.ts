// The files of a cloud book: where they go in the hosted database's storage,
// the digest that names the EPUB, and uploads that an attempt can take back.
//
//   const files = uploadBatch();
//   const coverId = await files.upload(coverPath(user, id), coverFile(cover), COVER_TYPE);
//   ... on failure: await files.discard();
import { calculateFileHash } from "../../platform";
import { db } from "../db";

export const COVER_FILE_NAME = "cover.jpg";
export const COVER_CONTENT_TYPE = "image/jpeg";
export const EPUB_CONTENT_TYPE = "application/epub+zip";
export const HASHED_PREFIX_BYTES = 100;

export function bookStoragePath(userId: string, bookId: string, libraryFilename: string): string {
  return `${userId}/books/${bookId}/${libraryFilename}`;
}

export function coverStoragePath(userId: string, bookId: string): string {
  return bookStoragePath(userId, bookId, COVER_FILE_NAME);
}

/** The core's SHA-256 of the EPUB's first 100 bytes (the whole file when shorter), in hex. */
export function fileHashOfStart(bytes: Uint8Array): Promise<string> {
  return calculateFileHash(bytes.subarray(0, HASHED_PREFIX_BYTES));
}

/** A file holding exactly these bytes (a copy, so a view's neighbours never go along). */
export function fileOf(bytes: Uint8Array | Blob, name: string, type?: string): File {
  const part = bytes instanceof Uint8Array ? bytes.slice() : bytes;
  return new File([part], name, type ? { type } : {});
}

export function asBytes(data: ArrayBuffer | Uint8Array): Uint8Array {
  return data instanceof Uint8Array ? data : new Uint8Array(data);
}

/**
 * The uploads of one attempt. When the attempt fails after some files were
 * stored, `discard` deletes them, so storage keeps no files without a record
 * (a later attempt uploads the book under a new id). Deleting is best effort.
 */
export function uploadBatch() {
  const stored: string[] = [];
  return {
    async upload(path: string, file: File, contentType?: string): Promise<string> {
      const { data } = await db.storage.uploadFile(path, file, contentType ? { contentType } : undefined);
      stored.push(path);
      return data.id;
    },
    async discard(): Promise<void> {
      for (const path of stored.splice(0)) {
        try {
          await db.storage.delete(path);
        } catch (error) {
          console.warn("Couldn't delete a file of a failed upload:", path, error);
        }
      }
    },
  };
}
