// A catalog book's cover: the source's image, loaded as an image only, over
// the title's first letter, which stays when there is no image or it fails.
import { useState } from "react";
import type { BookPreview } from "../bookSources/validation";

export function BookCover({ book, priority = false }: { book: BookPreview; priority?: boolean }) {
  const [loadedUrl, setLoadedUrl] = useState<string | null>(null);
  const [failedUrl, setFailedUrl] = useState<string | null>(null);
  const url = book.coverUrl;
  const showImage = !!url && url !== failedUrl;
  // React 18 passes the lower-case attribute through unchanged.
  const fetchPriority = { fetchpriority: priority ? "high" : "auto" } as Record<string, string>;
  return (
    <div className="store-book-cover">
      <span className="store-book-cover__letter" aria-hidden="true">
        {Array.from(book.title)[0] ?? ""}
      </span>
      {showImage && (
        <img
          key={url}
          className={`store-book-cover__image${loadedUrl === url ? " is-loaded" : ""}`}
          src={url}
          alt={`Cover of ${book.title}`}
          loading={priority ? "eager" : "lazy"}
          decoding="async"
          referrerPolicy="no-referrer"
          {...fetchPriority}
          onLoad={() => setLoadedUrl(url)}
          onError={() => setFailedUrl(url)}
        />
      )}
    </div>
  );
}
