// What the background cloud sync needs of the local library: each book with
// its content key, whether it is the starter book and has been read, and how
// to upload it.
import { setLocalBookSource, uploadToCloud, type AuthUser, type LocalBook as SyncBook, db } from "../connected";
import { getBookLocation, getLocalBooks, loadFromCache } from "./bookCache";
import { getImportFilename } from "./importName";
import { isStarterBook } from "./starterBook";

async function listSyncBooks(): Promise<SyncBook[]> {
  const books = await getLocalBooks();
  const out: SyncBook[] = [];
  for (const book of books) {
    if (!book.contentKey) continue;
    const contentKey = book.contentKey;
    out.push({
      contentKey,
      starterBook: isStarterBook(contentKey),
      hasSavedPosition: (await getBookLocation(book.filename).catch(() => null)) !== null,
      upload: async (user: AuthUser) => {
        const data = await loadFromCache(book.filename);
        if (!data) return false;
        return uploadToCloud({
          user,
          bookId: db.id(),
          uniqueFilename: book.filename,
          data,
          metadata: { title: book.title ?? null, author: book.author ?? null },
          contentKey,
          cover: book.cover,
          originalFilename: getImportFilename(book.filename.replace(/^\d{4}(-\d{2}){5}_/, ""), book.title),
        });
      },
    });
  }
  return out;
}

let registered = false;

/** Lets the cloud sync list the library folder; once per page. */
export function registerLibrarySync(): void {
  if (registered) return;
  registered = true;
  setLocalBookSource(listSyncBooks);
}
