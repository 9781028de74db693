// The Store tab: every book catalog of the installed sources, one section
// each, searched together; a book's details in a dialog; "Add to Library"
// puts the book on the page's download queue.
import { useCallback, useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { LuSearch } from "react-icons/lu";
import { useToast } from "../../common";
import { isNativeRuntime } from "../../platform";
import { db } from "../db";
import type { InstalledExtension } from "../bookSources/builtIns";
import { useExtensions } from "../bookSources/useExtensions";
import type { BookPreview } from "../bookSources/validation";
import { BookDetailDialog, type AddButtonState, type SelectedBook } from "./BookDetailDialog";
import { activeStoreDownloadKeys, enqueueStoreDownload, getQueuedKeys, subscribeToAddedBooks, subscribeToStoreDownloads } from "./downloadQueue";
import { getBookKey, getCatalogKey, getDefaultSort } from "./format";
import { isBookInLibrary, type CloudBookReference, type LocalBookReference } from "./inLibrary";
import { storeLibrary } from "./libraryAccess";
import { StoreCatalogSection } from "./StoreCatalogSection";
import { useDebouncedValue } from "./useDebouncedValue";
import type { StoreCatalogConfig } from "./useStoreCatalog";
import "./store.css";

export const SEARCH_DEBOUNCE_MS = 300;
const NO_CLOUD_BOOKS: CloudBookReference[] = [];

/** The library's book files, refreshed on mount, on cloud changes and on every library change. */
function useLocalBookReferences(cloudBooks: unknown): LocalBookReference[] {
  const [books, setBooks] = useState<LocalBookReference[]>([]);
  const [changes, setChanges] = useState(0);
  useEffect(() => storeLibrary().subscribeToLocalLibraryChanges(() => setChanges((n) => n + 1)), []);
  useEffect(() => {
    if (!isNativeRuntime()) return;
    let mounted = true;
    storeLibrary()
      .getLocalBooks()
      .then(
        (list) => mounted && setBooks(list.map(({ filename, contentKey }) => ({ filename, contentKey }))),
        (error: unknown) => console.error("Failed to list the library for the Store:", error),
      );
    return () => {
      mounted = false;
    };
  }, [cloudBooks, changes]);
  return books;
}

export function Store() {
  const { extensions, isLoading, error } = useExtensions();
  const { addToast } = useToast();
  const [searchText, setSearchText] = useState("");
  const search = useDebouncedValue(searchText, SEARCH_DEBOUNCE_MS);
  const [sorts, setSorts] = useState<Record<string, string>>({});
  const [selected, setSelected] = useState<SelectedBook | null>(null);
  const [addedKeys, setAddedKeys] = useState<ReadonlySet<string>>(() => new Set());
  const queuedKeys = useSyncExternalStore(subscribeToStoreDownloads, getQueuedKeys);
  const cloud = db.useQuery({ books: {} });
  const cloudBooks = (cloud.data?.books as CloudBookReference[] | undefined) ?? NO_CLOUD_BOOKS;
  const localBooks = useLocalBookReferences(cloud.data);

  useEffect(() => subscribeToAddedBooks((key) => setAddedKeys((keys) => new Set(keys).add(key))), []);

  const configs = useMemo<StoreCatalogConfig[]>(
    () =>
      extensions.flatMap((extension) =>
        extension.manifest.catalogs.filter((c) => c.type === "book").map((catalog) => ({ key: getCatalogKey(extension, catalog), extension, catalog })),
      ),
    [extensions],
  );
  useEffect(() => {
    setSorts((previous) => Object.fromEntries(configs.map((c) => [c.key, previous[c.key] ?? getDefaultSort(c.catalog)])));
  }, [configs]);

  const inLibrary = useCallback(
    (extension: InstalledExtension, book: BookPreview) => isBookInLibrary(getBookKey(extension, book), book, { addedKeys, localBooks, cloudBooks }),
    [addedKeys, localBooks, cloudBooks],
  );

  const queueStoreDownload = (extension: InstalledExtension, book: BookPreview) => {
    if (activeStoreDownloadKeys.has(getBookKey(extension, book))) return;
    if (inLibrary(extension, book)) {
      addToast(`${book.title} is already in your library`, "info");
      return;
    }
    if (!isNativeRuntime()) {
      addToast("Downloads are available in the Pelio app shell", "info");
      return;
    }
    enqueueStoreDownload(extension, book);
  };

  let addState: AddButtonState = "add";
  if (selected) {
    const key = getBookKey(selected.config.extension, selected.book);
    if (inLibrary(selected.config.extension, selected.book)) addState = "in-library";
    else if (queuedKeys.has(key)) addState = "queued";
  }

  return (
    <div className="editorial-page store-page">
      <header className="page-header page-header--store page-enter">
        <div className="page-header__titles">
          <p className="page-header__eyebrow">Browse and discover</p>
          <h1 className="page-header__title">Store</h1>
          <p className="page-header__line">Find your next book from installed sources.</p>
        </div>
        <label className="library-search store-search">
          <LuSearch aria-hidden="true" />
          <span className="sr-only">Search the store</span>
          <input type="search" placeholder="Search titles and authors" value={searchText} onChange={(e) => setSearchText(e.target.value)} />
        </label>
      </header>
      <div className="store-catalogs page-enter page-enter--delay-1">
        {isLoading ? (
          <p className="store-message">Loading extensions...</p>
        ) : (
          <>
            {error && <p className="store-message store-message--error">{error}</p>}
            {configs.length === 0 && <p className="store-message">No store extensions are installed.</p>}
            {configs.map((config) => (
              <StoreCatalogSection
                key={config.key}
                config={config}
                search={search}
                sort={sorts[config.key] ?? getDefaultSort(config.catalog)}
                onSortChange={(value) => setSorts((s) => ({ ...s, [config.key]: value }))}
                onSelectBook={(book, c) => setSelected({ book, config: c })}
              />
            ))}
          </>
        )}
      </div>
      <BookDetailDialog
        selected={selected}
        state={addState}
        onClose={() => setSelected(null)}
        onAdd={({ book, config }) => queueStoreDownload(config.extension, book)}
      />
    </div>
  );
}
