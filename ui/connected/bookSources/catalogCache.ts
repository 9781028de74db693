// Catalog pages by query, shared by every Store section and kept for the
// page's life: a first page is fresh for five minutes, later pages until the
// next first page replaces them. At most `maxQueries` queries are kept,
// dropping the least recently used one that nobody watches or waits for.
//
//   const handle = storeCatalogCache.connect(query, (skip) => fetchPage(skip));
//   const unsubscribe = handle.subscribe(() => render(handle.getSnapshot()));
//   await handle.ensure();
import type { BookPreview, CatalogResponse } from "./validation";

export const STORE_CATALOG_STALE_MS = 300_000;
export const STORE_CATALOG_MAX_QUERIES = 24;

export interface StoreCatalogQuery {
  extensionId: string;
  extensionVersion: string;
  /** The record's updatedAt, else its installedAt. */
  extensionRevision: string;
  manifestUrl: string;
  catalogId: string;
  search: string;
  sort: string;
}

export interface StoreCatalogSnapshot {
  books: BookPreview[];
  isLoading: boolean;
  isLoadingMore: boolean;
  isRefreshing: boolean;
  error: string | null;
  hasMore: boolean;
  nextSkip?: number;
}

export const EMPTY_SNAPSHOT: StoreCatalogSnapshot = Object.freeze({
  books: [],
  isLoading: true,
  isLoadingMore: false,
  isRefreshing: false,
  error: null,
  hasMore: false,
}) as StoreCatalogSnapshot;

export type FetchCatalogPage = (skip: number) => Promise<CatalogResponse>;

export interface StoreCatalogHandle {
  subscribe(listener: () => void): () => void;
  getSnapshot(): StoreCatalogSnapshot;
  ensure(): Promise<void>;
  retry(): Promise<void>;
  loadMore(): Promise<void>;
}

type Mode = "initial" | "more" | "refresh";

interface Entry {
  key: string;
  query: StoreCatalogQuery;
  pages: Map<number, { response: CatalogResponse; updatedAt: number }>;
  inFlight: Map<number, Promise<void>>;
  listeners: Set<() => void>;
  fetchPage: FetchCatalogPage;
  snapshot: StoreCatalogSnapshot;
  generation: number;
  invalidated: boolean;
  lastAccessed: number;
  failedRequest?: { skip: number; mode: Mode };
}

/** Trimmed, inner white space as one blank, lower case. */
export function normalizeSearch(search: string): string {
  return search.trim().replace(/\s+/g, " ").toLocaleLowerCase();
}

export function getStoreCatalogQueryKey(q: StoreCatalogQuery): string {
  return JSON.stringify([q.extensionId, q.extensionVersion, q.extensionRevision, q.manifestUrl, q.catalogId, normalizeSearch(q.search), q.sort]);
}

/** The pages in order of `skip`, each book once (at its first place). */
function buildSnapshot(pages: Entry["pages"]): Pick<StoreCatalogSnapshot, "books" | "hasMore" | "nextSkip"> {
  const seen = new Set<string>();
  const books: BookPreview[] = [];
  const skips = [...pages.keys()].sort((a, b) => a - b);
  for (const skip of skips) {
    for (const book of pages.get(skip)!.response.books) {
      if (seen.has(book.id)) continue;
      seen.add(book.id);
      books.push(book);
    }
  }
  const last = skips.length ? pages.get(skips[skips.length - 1])!.response : undefined;
  const tail: Pick<StoreCatalogSnapshot, "hasMore" | "nextSkip"> = { hasMore: last?.hasMore ?? false };
  if (last?.nextSkip !== undefined) tail.nextSkip = last.nextSkip;
  return { books, ...tail };
}

const IDLE = { isLoading: false, isLoadingMore: false, isRefreshing: false };

export class StoreCatalogCache {
  readonly staleMs: number;
  readonly maxQueries: number;
  readonly #now: () => number;
  readonly #entries = new Map<string, Entry>();
  #uses = 0;

  constructor({ staleMs = STORE_CATALOG_STALE_MS, maxQueries = STORE_CATALOG_MAX_QUERIES, now = () => Date.now() }: { staleMs?: number; maxQueries?: number; now?: () => number } = {}) {
    this.staleMs = staleMs;
    this.maxQueries = maxQueries;
    this.#now = now;
  }

  get size(): number {
    return this.#entries.size;
  }

  connect(query: StoreCatalogQuery, fetchPage: FetchCatalogPage): StoreCatalogHandle {
    const key = getStoreCatalogQueryKey(query);
    let entry = this.#entries.get(key);
    if (entry) {
      entry.fetchPage = fetchPage;
      this.#touch(entry);
    } else {
      entry = {
        key,
        query: { ...query, search: normalizeSearch(query.search) },
        pages: new Map(),
        inFlight: new Map(),
        listeners: new Set(),
        fetchPage,
        snapshot: EMPTY_SNAPSHOT,
        generation: 0,
        invalidated: false,
        lastAccessed: 0,
      };
      this.#touch(entry);
      this.#entries.set(key, entry);
      this.#evictLeastRecentlyUsed(key);
    }
    const e = entry;
    return {
      subscribe: (listener) => {
        e.listeners.add(listener);
        return () => void e.listeners.delete(listener);
      },
      getSnapshot: () => e.snapshot,
      ensure: async () => {
        if (e.invalidated) return;
        const first = e.pages.get(0);
        if (!first) await this.#requestPage(e, 0, "initial");
        else if (this.#now() - first.updatedAt >= this.staleMs) await this.#requestPage(e, 0, "refresh");
      },
      retry: async () => {
        if (e.invalidated) return;
        if (e.failedRequest) await this.#requestPage(e, e.failedRequest.skip, e.failedRequest.mode);
        else await this.#requestPage(e, 0, e.pages.size > 0 ? "refresh" : "initial");
      },
      loadMore: async () => {
        const s = e.snapshot;
        if (e.invalidated || s.isLoading || s.isLoadingMore || s.isRefreshing || !s.hasMore) return;
        await this.#requestPage(e, s.nextSkip ?? s.books.length, "more");
      },
    };
  }

  /** Drops every query of the source with this id or address; their handles go quiet. */
  invalidateExtension({ extensionId, manifestUrl }: { extensionId?: string; manifestUrl?: string }): void {
    for (const entry of [...this.#entries.values()]) {
      const q = entry.query;
      if (!((extensionId !== undefined && q.extensionId === extensionId) || (manifestUrl !== undefined && q.manifestUrl === manifestUrl))) continue;
      entry.invalidated = true;
      entry.generation++;
      entry.failedRequest = undefined;
      this.#entries.delete(entry.key);
      this.#publish(entry, EMPTY_SNAPSHOT);
    }
  }

  #touch(entry: Entry): void {
    entry.lastAccessed = ++this.#uses;
  }

  #publish(entry: Entry, snapshot: StoreCatalogSnapshot): void {
    entry.snapshot = snapshot;
    this.#touch(entry);
    for (const listener of [...entry.listeners]) listener();
  }

  #evictLeastRecentlyUsed(spare: string): void {
    while (this.#entries.size > this.maxQueries) {
      let oldest: Entry | null = null;
      for (const entry of this.#entries.values()) {
        if (entry.key === spare || entry.listeners.size > 0 || entry.inFlight.size > 0) continue;
        if (!oldest || entry.lastAccessed < oldest.lastAccessed) oldest = entry;
      }
      if (!oldest) return;
      this.#entries.delete(oldest.key);
    }
  }

  #requestPage(entry: Entry, skip: number, mode: Mode): Promise<void> {
    if (entry.invalidated) return Promise.resolve();
    const pending = entry.inFlight.get(skip);
    if (pending) return pending;
    if (skip === 0) entry.generation++;
    const generation = entry.generation;
    const current = () => !entry.invalidated && entry.generation === generation;
    this.#publish(entry, {
      ...entry.snapshot,
      isLoading: mode === "initial",
      isLoadingMore: mode === "more",
      isRefreshing: mode === "refresh",
      error: mode === "initial" ? null : entry.snapshot.error,
    });
    const run = (async () => {
      try {
        const response = await entry.fetchPage(skip);
        if (!current()) return;
        entry.failedRequest = undefined;
        if (skip === 0) entry.pages.clear();
        entry.pages.set(skip, { response, updatedAt: this.#now() });
        this.#publish(entry, { ...buildSnapshot(entry.pages), ...IDLE, error: null });
      } catch (error) {
        if (!current()) return;
        console.error("Failed to load store catalog:", error);
        entry.failedRequest = { skip, mode };
        const message = mode === "refresh" && entry.pages.size > 0 ? null : mode === "more" ? "Failed to load more books" : "Failed to load catalog";
        this.#publish(entry, { ...entry.snapshot, ...IDLE, error: message });
      } finally {
        entry.inFlight.delete(skip);
      }
    })();
    entry.inFlight.set(skip, run);
    return run;
  }
}

/** The page's one cache, which the Store screen uses. */
export const storeCatalogCache = new StoreCatalogCache();
