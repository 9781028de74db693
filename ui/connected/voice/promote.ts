// Keeping a book that was shared in a call: it becomes a cloud book of the
// user's library, a record as complete as an imported book's (with the hash
// of the EPUB's start and its cover). When the record cannot be written, the
// files uploaded for it are deleted again.
import { useAtomValue, useStore } from "jotai";
import { useCallback } from "react";
import { COVER_CONTENT_TYPE, COVER_FILE_NAME, EPUB_CONTENT_TYPE, coverStoragePath, fileHashOfStart, fileOf, uploadBatch } from "../cloud/bookFiles";
import { db } from "../db";
import { pendingSessionBookAtom, showSessionBookPromptAtom } from "./atoms";
import { useVoiceHost } from "./host";

/** Every character but ASCII letters and digits becomes "_". */
const storageSafe = (title: string) => title.replace(/[^A-Za-z0-9]/g, "_");

export function usePromoteSessionBook() {
  const store = useStore();
  const host = useVoiceHost();
  const pending = useAtomValue(pendingSessionBookAtom);
  const promoteToLibrary = useCallback(async (): Promise<boolean> => {
    const staged = store.get(pendingSessionBookAtom);
    const files = uploadBatch();
    try {
      const user = await db.getAuth();
      if (!staged || !user) return false;
      const bytes = new Uint8Array(staged.data);
      const parsed = await host.parseEpubMetadata(bytes);
      const fileHash = await fileHashOfStart(bytes);
      const bookId = db.id();
      const title = staged.metadata.title || parsed.metadata.title || "Shared book";
      const author = staged.metadata.author || parsed.metadata.author || "";
      const key = staged.metadata.contentKey || parsed.contentKey || "";
      if (!key) throw new Error("The shared book has no content key");
      const fileName = `${title}.epub`;
      const storagePath = `${user.id}/books/${bookId}/${storageSafe(title)}.epub`;
      await files.upload(storagePath, fileOf(bytes, fileName, EPUB_CONTENT_TYPE), EPUB_CONTENT_TYPE);
      const coverImagePath = parsed.cover ? coverStoragePath(user.id, bookId) : null;
      const coverId = parsed.cover && coverImagePath ? await files.upload(coverImagePath, fileOf(parsed.cover, COVER_FILE_NAME, COVER_CONTENT_TYPE), COVER_CONTENT_TYPE) : null;
      await db.transact(
        db.tx.books[bookId]
          .update({
            userId: user.id,
            key,
            title,
            ...(author ? { author } : {}),
            originalFilename: fileName,
            storagePath,
            ...(coverImagePath ? { coverImagePath } : {}),
            fileHash,
            uploadedAt: new Date().toISOString(),
          })
          .link(coverId ? { owner: user.id, cover: coverId } : { owner: user.id }),
      );
      store.set(pendingSessionBookAtom, null);
      store.set(showSessionBookPromptAtom, false);
      return true;
    } catch (error) {
      console.error("Failed to promote session book to library:", error);
      await files.discard();
      return false;
    }
  }, [store, host]);
  const dismiss = useCallback(() => {
    store.set(pendingSessionBookAtom, null);
    store.set(showSessionBookPromptAtom, false);
  }, [store]);
  return { pending, promoteToLibrary, dismiss };
}
