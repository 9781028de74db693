// Keeping a book that was shared in a call: it becomes a cloud book of the
// user's library, with its cover when it has one.
import { useAtomValue, useStore } from "jotai";
import { useCallback } from "react";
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
    try {
      const user = await db.getAuth();
      if (!staged || !user) return false;
      const bytes = new Uint8Array(staged.data);
      const parsed = await host.parseEpubMetadata(bytes);
      const bookId = db.id();
      const title = staged.metadata.title || parsed.metadata.title || "Shared book";
      const author = staged.metadata.author || parsed.metadata.author || "";
      const fileName = `${title}.epub`;
      const storagePath = `${user.id}/books/${bookId}/${storageSafe(title)}.epub`;
      const file = new File([bytes.slice()], fileName, { type: "application/epub+zip" });
      await db.storage.uploadFile(storagePath, file, { contentType: "application/epub+zip" });
      let coverImagePath: string | undefined;
      if (parsed.cover) {
        coverImagePath = `${user.id}/books/${bookId}/cover.jpg`;
        await db.storage.uploadFile(coverImagePath, parsed.cover, { contentType: "image/jpeg" });
      }
      await db.transact(
        db.tx.books[bookId]
          .update({
            userId: user.id,
            key: staged.metadata.contentKey,
            title,
            author,
            originalFilename: fileName,
            storagePath,
            ...(coverImagePath ? { coverImagePath } : {}),
            uploadedAt: new Date().toISOString(),
          })
          .link({ owner: user.id }),
      );
      store.set(pendingSessionBookAtom, null);
      store.set(showSessionBookPromptAtom, false);
      return true;
    } catch (error) {
      console.error("Failed to promote session book to library:", error);
      return false;
    }
  }, [store, host]);
  const dismiss = useCallback(() => {
    store.set(pendingSessionBookAtom, null);
    store.set(showSessionBookPromptAtom, false);
  }, [store]);
  return { pending, promoteToLibrary, dismiss };
}
