// The Home and Library tab screens over one library list, for the shell's
// tabs. The search text, the sort order, the search-focus request and the
// loading flag are the tab shell's atoms.
import { useAtom, useSetAtom } from "jotai";
import { useEffect, useMemo, type ReactNode } from "react";
import { reportError, selectedTabAtom } from "../common";
import { libraryLoadingAtom, librarySearchFocusRequestAtom, librarySearchQueryAtom, librarySortOrderAtom } from "./libraryState";
import { HomeView } from "./HomeView";
import { LibraryView } from "./LibraryView";
import type { LibrarySort } from "./search";
import { registerStoreLibrary } from "./storeAccess";
import { addStarterBook } from "./starterBook";
import { useLibraryBooks, type LibraryOpenCallback } from "./useLibraryBooks";

export function useLibraryTabs({ onOpenBook, onImport }: { onOpenBook: LibraryOpenCallback; onImport: () => void }): { home: ReactNode; library: ReactNode } {
  const { books, isLoading, loadingBookId, deletingBookId, openBook, deleteBook } = useLibraryBooks(onOpenBook);
  const [query, setQuery] = useAtom(librarySearchQueryAtom);
  const [storedSort, setSort] = useAtom(librarySortOrderAtom);
  const sort = storedSort as LibrarySort;
  const [focusSearchRequested, setFocusSearchRequested] = useAtom(librarySearchFocusRequestAtom);
  const selectTab = useSetAtom(selectedTabAtom);
  const setLoading = useSetAtom(libraryLoadingAtom);
  useEffect(registerStoreLibrary, []);
  useEffect(() => setLoading(isLoading), [isLoading, setLoading]);
  return useMemo(() => {
    // Until the first listing, an empty page rather than the empty-library invitation.
    if (isLoading) return { home: <div className="library-page" aria-busy="true" />, library: <div className="library-page" aria-busy="true" /> };
    return {
      home: (
        <HomeView
          books={books}
          loadingBookId={loadingBookId}
          deletingBookId={deletingBookId}
          onOpen={(b) => void openBook(b)}
          onDelete={(b) => void deleteBook(b)}
          onImport={onImport}
          onShowLibrary={() => selectTab("library")}
        />
      ),
      library: (
        <LibraryView
          books={books}
          query={query}
          sort={sort}
          focusSearchRequested={focusSearchRequested}
          onSearchFocusHandled={() => setFocusSearchRequested(false)}
          loadingBookId={loadingBookId}
          deletingBookId={deletingBookId}
          onQueryChange={setQuery}
          onSortChange={setSort}
          onOpen={(b) => void openBook(b)}
          onDelete={(b) => void deleteBook(b)}
          onImport={onImport}
        />
      ),
    };
  }, [isLoading, books, loadingBookId, deletingBookId, openBook, deleteBook, onImport, selectTab, query, sort, focusSearchRequested, setFocusSearchRequested, setQuery, setSort]);
}

/** Adds the starter book once the account state is known. */
export function useStarterBook({ accountLoaded, signedIn }: { accountLoaded: boolean; signedIn: boolean }): void {
  useEffect(() => {
    if (!accountLoaded) return;
    addStarterBook(signedIn).catch((error) => {
      console.error("Failed to add starter book:", error);
      reportError(error);
    });
  }, [accountLoaded, signedIn]);
}
