// A catalog book's cover: the source's image, loaded as an image only, over
// the title's first letter, which stays when there is no image or it fails.
// Inside the program the image comes through the core (coverImages.ts), which
// refuses one sized to take the page's memory; in a browser the image
// element loads it itself.
import { useRef, useState } from "react";
import { isNativeRuntime } from "../../platform";
import type { BookPreview } from "../bookSources/validation";
import { useCoverImage } from "./coverImages";

export function BookCover({ book, sourceUrl, priority = false }: { book: BookPreview; sourceUrl: string; priority?: boolean }) {
  const [loadedUrl, setLoadedUrl] = useState<string | null>(null);
  const [failedUrl, setFailedUrl] = useState<string | null>(null);
  const tile = useRef<HTMLDivElement>(null);
  const url = book.coverUrl;
  const native = isNativeRuntime();
  const fetched = useCoverImage(native ? url : undefined, sourceUrl, { priority, tile });
  const src = native ? fetched : url;
  const showImage = !!url && !!src && url !== failedUrl;
  // React 18 passes the lower-case attribute through unchanged.
  const fetchPriority = { fetchpriority: priority ? "high" : "auto" } as Record<string, string>;
  return (
    <div className="store-book-cover" ref={tile}>
      <span className="store-book-cover__letter" aria-hidden="true">
        {Array.from(book.title)[0] ?? ""}
      </span>
      {showImage && (
        <img
          key={url}
          className={`store-book-cover__image${loadedUrl === url ? " is-loaded" : ""}`}
          src={src}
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
