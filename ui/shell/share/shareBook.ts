// The book details a share carries, and the top bar's "Share Selection".
//
//   const shareSelection = useOpenReactionFromChrome(metadata);  // metadata: the open book's
//   <button onClick={shareSelection}>Share Selection</button>
import { useAtomValue, useSetAtom, useStore } from "jotai";
import { useCallback } from "react";
import { db } from "../../connected";
import type { BookMetadata } from "../../read-aloud";
import { currentBookIdAtom, lastTextSelectionAtom, reactionClipSessionAtom, type ReactionClipSession } from "../../reader";
import { useToast, resolvedThemeAtom } from "../../common";
import { pickShareCardBook, type ShareCardBook } from "./shareCardBook";

export { pickShareCardBook, type ShareCardBook } from "./shareCardBook";

/** `sessionBook`: the metadata of the book open in the reader (the read-aloud session's book). */
export function useShareCardBook(sessionBook: BookMetadata | null | undefined): ShareCardBook {
  const bookId = useAtomValue(currentBookIdAtom);
  const { user } = db.useAuth();
  const { data } = db.useQuery(user && bookId ? { books: { $: { where: { id: bookId, userId: user.id }, limit: 1 }, cover: {} } } : null);
  return pickShareCardBook(sessionBook, data?.books?.[0] ?? null);
}

export function useOpenReactionFromChrome(sessionBook?: BookMetadata | null): () => void {
  const store = useStore();
  const book = useShareCardBook(sessionBook);
  const setSession = useSetAtom(reactionClipSessionAtom);
  const { addToast } = useToast();
  return useCallback(() => {
    const selection = store.get(lastTextSelectionAtom);
    const bookId = store.get(currentBookIdAtom);
    const text = selection?.text.trim() ?? "";
    if (!selection || selection.bookId !== bookId || !text) {
      addToast("Select a line in the book first, then tap Share", "info");
      return;
    }
    const session: ReactionClipSession = { quote: text, ...book, cfi: selection.cfi, dark: store.get(resolvedThemeAtom) === "dark" };
    setSession(session);
  }, [store, book, setSession, addToast]);
}
