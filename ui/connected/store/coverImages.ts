// Catalog covers inside the program: fetched through the core, which gives
// only images whose declared size a real cover can have, from addresses the
// store may reach; a few at a time, covers the screen shows first; kept for
// the page's life (the last MAX_KEPT_COVERS), failures included, so a cover
// that failed is not asked for again.
//
//   const src = useCoverImage(book.coverUrl, manifestUrl, { priority, tile });
//   // null while waiting or after a failure, else an object URL of the image
import { useEffect, useState, type RefObject } from "react";
import { fetchBookCover } from "../../platform";

export const MAX_COVERS_AT_ONCE = 4;
export const MAX_KEPT_COVERS = 300;
/** Covers this far below the visible part of the page are fetched ahead. */
const AHEAD = "600px";

interface Waiting {
  start: () => void;
  priority: boolean;
}

const kept = new Map<string, Promise<Blob>>();
const waiting: Waiting[] = [];
let running = 0;

function next(): void {
  while (running < MAX_COVERS_AT_ONCE && waiting.length > 0) {
    running++;
    waiting.shift()!.start();
  }
}

/** The cover's image, fetched once per address and store. */
export function loadCover(url: string, sourceUrl: string, priority = false): Promise<Blob> {
  const key = `${sourceUrl}\n${url}`;
  const known = kept.get(key);
  if (known) {
    kept.delete(key);
    kept.set(key, known);
    return known;
  }
  const promise = new Promise<Blob>((resolve, reject) => {
    const start = () =>
      fetchBookCover(url, sourceUrl)
        .then((bytes) => resolve(new Blob([bytes])), reject)
        .finally(() => {
          running--;
          next();
        });
    // Prioritised covers go ahead of the others, in the order asked.
    const at = priority ? waiting.findIndex((w) => !w.priority) : -1;
    waiting.splice(at < 0 ? waiting.length : at, 0, { start, priority });
    next();
  });
  kept.set(key, promise);
  while (kept.size > MAX_KEPT_COVERS) kept.delete(kept.keys().next().value!);
  return promise;
}

/** For tests: a new page's state. */
export function resetCoversForTests(): void {
  kept.clear();
  waiting.length = 0;
  running = 0;
}

/**
 * An object URL of the cover once it is near the screen (at once when
 * `priority`), or null while it loads and after it failed.
 */
export function useCoverImage(url: string | undefined, sourceUrl: string, { priority, tile }: { priority: boolean; tile: RefObject<HTMLElement> }): string | null {
  const [src, setSrc] = useState<string | null>(null);
  useEffect(() => {
    setSrc(null);
    if (!url) return;
    let alive = true;
    let objectUrl: string | null = null;
    const fetchIt = () =>
      loadCover(url, sourceUrl, priority).then(
        (blob) => {
          if (!alive) return;
          objectUrl = URL.createObjectURL(blob);
          setSrc(objectUrl);
        },
        // The core logs why; the letter tile stays.
        () => undefined,
      );
    let observer: IntersectionObserver | null = null;
    const element = tile.current;
    if (priority || !element || typeof IntersectionObserver === "undefined") void fetchIt();
    else {
      observer = new IntersectionObserver(
        (entries) => {
          if (!entries.some((e) => e.isIntersecting)) return;
          observer?.disconnect();
          observer = null;
          void fetchIt();
        },
        { rootMargin: `${AHEAD} 0px ${AHEAD} 0px` },
      );
      observer.observe(element);
    }
    return () => {
      alive = false;
      observer?.disconnect();
      if (objectUrl) URL.revokeObjectURL(objectUrl);
    };
  }, [url, sourceUrl, priority, tile]);
  return src;
}
