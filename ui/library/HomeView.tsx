// The Home tab: a greeting and three shelves of the library.
import { useAtomValue } from "jotai";
import { useMemo } from "react";
import { ReadingHistory } from "../connected";
import { showReadingHistoryAtom } from "../common";
import { EmptyLibrary } from "./EmptyLibrary";
import { LibraryBookCard } from "./LibraryBookCard";
import type { LibraryBook } from "./libraryBooks";
import { getHomeShelves } from "./search";
import "./library.css";

export interface HomeViewProps {
  books: LibraryBook[];
  loadingBookId: string | null;
  deletingBookId: string | null;
  onOpen: (book: LibraryBook) => void;
  onDelete: (book: LibraryBook) => void;
  onImport: () => void;
  onShowLibrary: () => void;
}

export function HomeView({ books, loadingBookId, deletingBookId, onOpen, onDelete, onImport, onShowLibrary }: HomeViewProps) {
  const showHistory = useAtomValue(showReadingHistoryAtom);
  const shelves = useMemo(() => getHomeShelves(books), [books]);
  const card = (book: LibraryBook, variant: "grid" | "shelf" | "continue") => (
    <LibraryBookCard
      key={book.id}
      book={book}
      variant={variant}
      isLoading={loadingBookId === book.id}
      isDeleting={deletingBookId === book.id}
      onOpen={onOpen}
      onDelete={onDelete}
    />
  );
  if (!books.length) {
    return (
      <div className="library-page library-page--centred" data-view="home">
        {showHistory && <ReadingHistory books={books} />}
        <EmptyLibrary onImport={onImport} />
      </div>
    );
  }
  return (
    <div className="library-page" data-view="home">
      <header className="library-page__header page-enter">
        <p className="library-eyebrow">Good to see you</p>
        <h1 className="library-title">Home</h1>
      </header>
      {showHistory && <ReadingHistory books={books} />}
      {shelves.continueReading.length > 0 && (
        <section className="library-shelf page-enter page-enter--delay-1" aria-labelledby="shelf-continue">
          <p className="library-eyebrow">In progress</p>
          <h2 id="shelf-continue" className="library-shelf__heading">Continue Reading</h2>
          <div className="library-shelf__row library-shelf__row--continue">{shelves.continueReading.map((b) => card(b, "continue"))}</div>
        </section>
      )}
      <section className="library-shelf page-enter page-enter--delay-2" aria-labelledby="shelf-recent">
        <div className="library-shelf__head">
          <div>
            <p className="library-eyebrow">Fresh on your shelf</p>
            <h2 id="shelf-recent" className="library-shelf__heading">Recently Added</h2>
          </div>
          <button type="button" className="library-link" onClick={onShowLibrary}>
            See all
          </button>
        </div>
        <div className="library-shelf__row library-shelf__row--recent">{shelves.recentlyAdded.map((b) => card(b, "shelf"))}</div>
      </section>
      <section className="library-shelf page-enter page-enter--delay-3" aria-labelledby="shelf-library">
        <div className="library-shelf__head">
          <div>
            <p className="library-eyebrow">Every story</p>
            <h2 id="shelf-library" className="library-shelf__heading">Your Library</h2>
          </div>
          <button type="button" className="library-link" onClick={onShowLibrary}>
            Browse
          </button>
        </div>
        <div className="library-grid library-grid--home">{shelves.library.map((b) => card(b, "grid"))}</div>
      </section>
    </div>
  );
}
