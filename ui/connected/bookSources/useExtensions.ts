// The installed book sources for one mounted screen, and the operations
// that change them. Screens share the page's list: a later mount starts
// from it without reading the registry again.
import { useCallback, useEffect, useRef, useState } from "react";
import { normalizeManifestUrl } from "./addresses";
import type { InstalledExtension } from "./builtIns";
import { storeCatalogCache } from "./catalogCache";
import { deleteExtension, fetchExtensionManifest, getCachedExtensions, installExtension, loadExtensionsOnce, loadInstalledExtensions, refreshExtension, setCachedExtensions } from "./registry";

export const LOAD_FAILED = "Failed to load extensions";

export function useExtensions() {
  const [extensions, setExtensions] = useState<InstalledExtension[]>(() => getCachedExtensions() ?? []);
  const [isLoading, setIsLoading] = useState(() => getCachedExtensions() === null);
  const [error, setError] = useState<string | null>(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    if (getCachedExtensions() === null) {
      loadExtensionsOnce().then(
        (list) => mounted.current && setExtensions(list),
        (failure: unknown) => {
          console.error("Failed to load extensions:", failure);
          if (mounted.current) setError(LOAD_FAILED);
        },
      ).finally(() => mounted.current && setIsLoading(false));
    }
    return () => {
      mounted.current = false;
    };
  }, []);

  const adopt = useCallback((list: InstalledExtension[]) => {
    setCachedExtensions(list);
    if (mounted.current) setExtensions(list);
  }, []);

  const reload = useCallback(async () => {
    setIsLoading(true);
    setError(null);
    try {
      adopt(await loadInstalledExtensions());
    } catch (failure) {
      console.error("Failed to load extensions:", failure);
      if (mounted.current) setError(LOAD_FAILED);
    } finally {
      if (mounted.current) setIsLoading(false);
    }
  }, [adopt]);

  const install = useCallback(async (address: string) => adopt(await installExtension(address)), [adopt]);

  const changed = useCallback(
    (manifestUrl: string, list: InstalledExtension[]) => {
      setCachedExtensions(list);
      storeCatalogCache.invalidateExtension({ manifestUrl: normalizeManifestUrl(manifestUrl) });
      if (mounted.current) setExtensions(list);
    },
    [],
  );
  const remove = useCallback(async (manifestUrl: string) => changed(manifestUrl, await deleteExtension(manifestUrl)), [changed]);
  const refresh = useCallback(async (manifestUrl: string) => changed(manifestUrl, await refreshExtension(manifestUrl)), [changed]);
  const preview = useCallback((address: string) => fetchExtensionManifest(address), []);

  return { extensions, isLoading, error, reload, install, remove, refresh, preview };
}
