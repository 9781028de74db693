// The Library tab: every book as a searchable, sortable grid.
import { useEffect, useMemo, useRef } from "react";
import { FiPlus, FiSearch } from "react-icons/fi";
import { Button } from "../common";
import { EmptyLibrary } from "./EmptyLibrary";
import { LibraryBookCard } from "./LibraryBookCard";
import type { LibraryBook } from "./libraryBooks";
import { filterLibraryBooks, sortLibraryBooks, type LibrarySort } from "./search";
import "./library.css";

export interface LibraryViewProps {
  books: LibraryBook[];
  query: string;
  sort: LibrarySort;
  /** The rail's Search asked for the field; focus it and report it handled. */
  focusSearchRequested: boolean;
  onSearchFocusHandled: () => void;
  loadingBookId: string | null;
  deletingBookId: string | null;
  onQueryChange: (query: string) => void;
  onSortChange: (sort: LibrarySort) => void;
  onOpen: (book: LibraryBook) => void;
  onDelete: (book: LibraryBook) => void;
  onImport: () => void;
}

export function LibraryView(props: LibraryViewProps) {
  const { books, query, sort, focusSearchRequested, onSearchFocusHandled, loadingBookId, deletingBookId, onQueryChange, onSortChange, onOpen, onDelete, onImport } = props;
  const shown = useMemo(() => sortLibraryBooks(filterLibraryBooks(books, query), sort), [books, query, sort]);
  const search = useRef<HTMLInputElement>(null);
  const handled = useRef(onSearchFocusHandled);
  handled.current = onSearchFocusHandled;
  // The request may come before this tab exists (the rail selects it in the
  // same click), so it is kept until the tab has taken it; an empty library
  // has no field and lets it go.
  useEffect(() => {
    if (!focusSearchRequested) return;
    const frame = requestAnimationFrame(() => {
      search.current?.focus();
      handled.current();
    });
    return () => cancelAnimationFrame(frame);
  }, [focusSearchRequested]);

  if (!books.length) {
    return (
      <div className="library-page library-page--centred" data-view="library">
        <EmptyLibrary onImport={onImport} />
      </div>
    );
  }
  return (
    <div className="library-page" data-view="library">
      <header className="library-page__header library-page__header--row page-enter">
        <div>
          <h1 className="library-title">Library</h1>
          <p className="library-count">{books.length === 1 ? "1 book" : `${books.length} books`}</p>
        </div>
        <Button variant="primary" onClick={onImport}>
          <FiPlus aria-hidden="true" />
          Add Book
        </Button>
      </header>
      <div className="library-toolbar page-enter page-enter--delay-1">
        <label className="library-search">
          <FiSearch aria-hidden="true" />
          <input
            ref={search}
            type="search"
            value={query}
            placeholder="Search titles and authors"
            aria-label="Search your library"
            onChange={(e) => onQueryChange(e.target.value)}
          />
        </label>
        <label className="library-sort">
          <span>Sort by</span>
          <select value={sort} onChange={(e) => onSortChange(e.target.value as LibrarySort)}>
            <option value="recent">Recent</option>
            <option value="title">Title</option>
            <option value="author">Author</option>
          </select>
        </label>
      </div>
      {shown.length === 0 ? (
        <section className="library-no-match page-enter">
          <p className="library-eyebrow">Nothing found</p>
          <h2 className="library-shelf__heading">No books match “{query}”.</h2>
          <Button variant="secondary" onClick={() => onQueryChange("")}>
            Clear search
          </Button>
        </section>
      ) : (
        <div className="library-grid page-enter page-enter--delay-2">
          {shown.map((book) => (
            <LibraryBookCard
              key={book.id}
              book={book}
              isLoading={loadingBookId === book.id}
              isDeleting={deletingBookId === book.id}
              onOpen={onOpen}
              onDelete={onDelete}
            />
          ))}
        </div>
      )}
    </div>
  );
}
