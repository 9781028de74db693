// The library's side of the cloud sync: the library folder, each book's
// bytes and metadata and its stored position, handed to the sync of the
// connected services.
//
//   await syncBooksToCloud(user);   // when online with a user signed in
import { syncBooksToCloudInternal, type AuthUser, type LocalLibrarySource } from "../connected";
import { getLocalBooks, getStoredBookLocation, loadFromCache } from "./bookCache";
import { parseEpubMetadata } from "./epubMetadata";
import { isStarterBook } from "./starterBook";

export const localLibrarySource: LocalLibrarySource = {
  list: async () => (await getLocalBooks()).map((b) => ({ filename: b.filename, contentKey: b.contentKey })),
  read: (filename) => loadFromCache(filename),
  async parse(bytes) {
    const parsed = await parseEpubMetadata(bytes, { thumbnail: true });
    if (parsed.coverUrl) URL.revokeObjectURL(parsed.coverUrl);
    return { contentKey: parsed.contentKey, title: parsed.metadata.title, author: parsed.metadata.author, cover: parsed.cover };
  },
  savedPosition: (filename) => getStoredBookLocation(filename),
  isStarterBook,
};

/** Uploads the library's books that the user's cloud lacks (at most one run a minute). */
export function syncBooksToCloud(user: AuthUser): Promise<void> {
  return syncBooksToCloudInternal(user, localLibrarySource);
}
