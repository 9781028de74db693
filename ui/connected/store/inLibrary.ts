// Whether a catalog book is already in the library, tested in a fixed order:
// added by this screen, a local book with its content key, a local file
// named after its hinted file name, then the account's cloud books.
import type { BookPreview } from "../bookSources/validation";
import { filenameMatchesCandidate } from "./format";

export interface LocalBookReference {
  filename: string;
  contentKey?: string;
}

export interface CloudBookReference {
  key?: unknown;
  originalFilename?: unknown;
  storagePath?: unknown;
}

export interface LibraryView {
  addedKeys: ReadonlySet<string>;
  localBooks: readonly LocalBookReference[];
  cloudBooks: readonly CloudBookReference[];
}

export function isBookInLibrary(bookKey: string, book: BookPreview, { addedKeys, localBooks, cloudBooks }: LibraryView): boolean {
  if (addedKeys.has(bookKey)) return true;
  const { contentKey } = book;
  if (contentKey && localBooks.some((b) => b.contentKey === contentKey)) return true;
  const hint = book.downloadHint?.filename;
  if (hint && localBooks.some((b) => filenameMatchesCandidate(b.filename, hint))) return true;
  return cloudBooks.some((record) => {
    if (contentKey && record.key === contentKey) return true;
    if (!hint) return false;
    if (record.originalFilename === hint) return true;
    const path = typeof record.storagePath === "string" ? record.storagePath : "";
    return filenameMatchesCandidate(path.slice(path.lastIndexOf("/") + 1), hint);
  });
}
