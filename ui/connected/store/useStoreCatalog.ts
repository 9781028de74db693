// One Store section's catalog: its query, its page fetcher and the shared
// cache's snapshot for them.
import { useEffect, useMemo, useSyncExternalStore } from "react";
import { buildExtensionResourceUrl, isAllowedSourceUrl } from "../bookSources/addresses";
import type { InstalledExtension } from "../bookSources/builtIns";
import { storeCatalogCache, type StoreCatalogQuery } from "../bookSources/catalogCache";
import { checkListLength, MAX_BOOKS_PER_PAGE, requestSourceJson, sourceJson } from "../bookSources/sourceRequest";
import { validateCatalogResponse, type CatalogResponse, type ExtensionCatalog } from "../bookSources/validation";

export const PAGE_SIZE = 24;

export interface StoreCatalogConfig {
  key: string;
  extension: InstalledExtension;
  catalog: ExtensionCatalog;
}

/** One page of a catalog; covers a source may not point at are dropped (the letter tile shows). */
export async function fetchCatalogPage(manifestUrl: string, catalogId: string, skip: number, sort: string, search: string): Promise<CatalogResponse> {
  const url = buildExtensionResourceUrl({
    manifestUrl,
    resource: "catalog",
    type: "book",
    id: catalogId,
    extra: { skip, limit: PAGE_SIZE, sort, search: search.trim() },
  });
  const response = await requestSourceJson(url, manifestUrl);
  if (!response.ok) throw new Error(`Catalog returned ${response.status}`);
  const json = await sourceJson(response, url, "a catalog page");
  checkListLength(json, "books", MAX_BOOKS_PER_PAGE, url, "The catalog page");
  const page = validateCatalogResponse(json);
  for (const book of page.books) if (book.coverUrl !== undefined && !isAllowedSourceUrl(book.coverUrl, manifestUrl)) delete book.coverUrl;
  return page;
}

export function useStoreCatalog(config: StoreCatalogConfig, search: string, sort: string) {
  const { extension, catalog } = config;
  const query: StoreCatalogQuery = {
    extensionId: extension.manifest.id,
    extensionVersion: extension.manifest.version,
    extensionRevision: extension.updatedAt ?? extension.installedAt,
    manifestUrl: extension.manifestUrl,
    catalogId: catalog.id,
    search,
    sort,
  };
  const key = JSON.stringify(query);
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const handle = useMemo(() => storeCatalogCache.connect(query, (skip) => fetchCatalogPage(query.manifestUrl, query.catalogId, skip, sort, search)), [key]);
  const snapshot = useSyncExternalStore(handle.subscribe, handle.getSnapshot);
  useEffect(() => {
    void handle.ensure();
  }, [handle]);
  return { ...snapshot, loadMore: handle.loadMore, retry: handle.retry };
}
