// The starter book: a short original story shipped with the page, added once
// to the library of a new, signed-out installation so the first start is not
// an empty shelf. Once the rule has run it never runs again, so deleting the
// book keeps it deleted.
import { trackEvent } from "../common";
import { bookLocationKeys, cacheBook, listBookFiles, notifyLocalLibraryChanged } from "./bookCache";
import { parseEpubMetadata } from "./epubMetadata";
import { libraryFilename } from "./importName";

export const STARTER_BOOK_URL = "/books/The_Night_Reader.epub";
export const STARTER_BOOK_FILENAME = "The_Night_Reader.epub";
/** The package identifier inside that EPUB, which is its content key. */
export const STARTER_BOOK_IDENTIFIER = "urn:uuid:3c1f5e0a-7b2d-4f6e-9a8c-51d2e4f6a7b9";
export const STARTER_BOOK_CHECKED_KEY = "pelio.starter-book.checked";

export function isStarterBook(contentKey: string | null | undefined): boolean {
  return contentKey === STARTER_BOOK_IDENTIFIER;
}

function alreadyChecked(): boolean {
  try {
    return localStorage.getItem(STARTER_BOOK_CHECKED_KEY) === "1";
  } catch {
    return true;
  }
}

function markChecked(): void {
  try {
    localStorage.setItem(STARTER_BOOK_CHECKED_KEY, "1");
  } catch {
    // nothing to remember it in; the next start asks again
  }
}

async function addStarterBookOnce(signedIn: boolean): Promise<void> {
  if (alreadyChecked()) return;
  const [files, keys] = await Promise.all([listBookFiles(), bookLocationKeys()]);
  if (signedIn || files.length > 0 || keys.length > 0) {
    markChecked();
    return;
  }
  const response = await fetch(STARTER_BOOK_URL);
  if (!response.ok) throw new Error(`Starter book fetch failed (${response.status})`);
  const data = new Uint8Array(await response.arrayBuffer());
  const parsed = await parseEpubMetadata(data, { thumbnail: true });
  if (parsed.coverUrl) URL.revokeObjectURL(parsed.coverUrl);
  await cacheBook({
    filename: libraryFilename(STARTER_BOOK_FILENAME),
    data,
    bookInfo: { title: parsed.metadata.title, author: parsed.metadata.author, cover: parsed.cover, contentKey: parsed.contentKey },
  });
  markChecked();
  notifyLocalLibraryChanged();
  trackEvent("starter_book_added", {});
}

let running: Promise<void> | null = null;

/** Adds the starter book when the rule allows; callers at the same time share one attempt. */
export function addStarterBook(signedIn: boolean): Promise<void> {
  running ??= addStarterBookOnce(signedIn).finally(() => {
    running = null;
  });
  return running;
}
