// One catalog of one source: its heading with the sort choice, then its
// state: an error with Retry, placeholder tiles, "No books found." or the
// books with "Load more".
import { Button } from "../../common";
import type { BookPreview } from "../bookSources/validation";
import { BookCover } from "./BookCover";
import { getAuthorText, getBookKey, getSortOptions } from "./format";
import { useStoreCatalog, type StoreCatalogConfig } from "./useStoreCatalog";

export const EAGER_COVER_COUNT = 8;
const PLACEHOLDER_TILES = 12;

export interface StoreCatalogSectionProps {
  config: StoreCatalogConfig;
  search: string;
  sort: string;
  onSortChange: (value: string) => void;
  onSelectBook: (book: BookPreview, config: StoreCatalogConfig) => void;
}

export function StoreCatalogSection({ config, search, sort, onSortChange, onSelectBook }: StoreCatalogSectionProps) {
  const { books, isLoading, isLoadingMore, isRefreshing, error, hasMore, loadMore, retry } = useStoreCatalog(config, search, sort);
  const { extension, catalog } = config;
  const authorsCatalog = extension.manifest.id === "pelio-authors" && catalog.id === "from-the-authors";
  if (authorsCatalog && !isLoading && !error && books.length === 0) return null;
  const sortOptions = getSortOptions(catalog);

  return (
    <section className="store-catalog" aria-label={catalog.name}>
      <div className="section-heading store-catalog__heading">
        <div>
          <h2>{catalog.name}</h2>
          <p>{extension.manifest.name}</p>
        </div>
        {sortOptions.length > 0 && (
          <label className="library-sort store-sort">
            <span>Sort by</span>
            <select aria-label={`Sort ${catalog.name}`} value={sort} onChange={(e) => onSortChange(e.target.value)}>
              {sortOptions.map((o) => (
                <option key={o.value} value={o.value}>
                  {o.label || o.value}
                </option>
              ))}
            </select>
          </label>
        )}
      </div>
      {error && (
        <div className="store-message store-message--error store-message--action" role="alert">
          <span>{error}</span>
          <Button variant="ghost" size="sm" onClick={() => void retry()}>
            Retry
          </Button>
        </div>
      )}
      {isLoading && (
        <div className="store-grid" aria-busy="true">
          {Array.from({ length: PLACEHOLDER_TILES }, (_, i) => (
            <div key={i} className="store-book-skeleton" />
          ))}
        </div>
      )}
      {!isLoading && !error && books.length === 0 && <p className="store-message">No books found.</p>}
      {!isLoading && books.length > 0 && (
        <>
          <div className="store-grid">
            {books.map((book, i) => (
              <article key={getBookKey(extension, book)} className="store-book-card">
                <button type="button" className="store-book-card__open" aria-label={`View details for ${book.title}`} onClick={() => onSelectBook(book, config)}>
                  <BookCover book={book} sourceUrl={extension.manifestUrl} priority={i < EAGER_COVER_COUNT} />
                  <span className="store-book-card__title">{book.title}</span>
                  <span className="store-book-card__author">{getAuthorText(book)}</span>
                </button>
              </article>
            ))}
          </div>
          {hasMore && (
            <div className="store-load-more">
              <Button variant="secondary" disabled={isLoadingMore || isRefreshing} onClick={() => void loadMore()}>
                {isLoadingMore ? "Loading..." : "Load more"}
              </Button>
            </div>
          )}
        </>
      )}
    </section>
  );
}
