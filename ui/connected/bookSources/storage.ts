// Where the registry lives: the key-value store file "extensions.json" of
// the application data folder, or, only when the page runs in a plain
// browser and the store cannot be reached, one local-storage item.
import { isNativeRuntime, loadStore, type Store } from "../../platform";
import { isObject } from "./validation";
import type { InstalledExtension, StoredExtensionsState } from "./builtIns";

export const STORE_FILENAME = "extensions.json";
export const INSTALLED_KEY = "installedExtensions";
export const DELETED_SEEDS_KEY = "deletedSeedManifestUrls";
export const BROWSER_STORAGE_KEY = `pelio:${STORE_FILENAME}`;

export const emptyStoredState = (): StoredExtensionsState => ({ installedExtensions: [], deletedSeedManifestUrls: [] });

let useBrowserStorageFallback = false;

/** For tests: forget the fallback choice. */
export function resetStorageForTests(): void {
  useBrowserStorageFallback = false;
}

function localStorageOrNull(): Storage | null {
  try {
    return typeof window !== "undefined" && window.localStorage ? window.localStorage : null;
  } catch {
    return null;
  }
}

function canUseBrowserStorage(): boolean {
  return typeof window !== "undefined" && !isNativeRuntime() && localStorageOrNull() !== null;
}

// A hand-edited or damaged file must not break the screens: a member that is
// not a list reads as empty, and records without an address or manifest are
// left out.
function readState(installed: unknown, deleted: unknown): StoredExtensionsState {
  const records = Array.isArray(installed)
    ? installed.filter((r): r is InstalledExtension => isObject(r) && typeof r.manifestUrl === "string" && isObject(r.manifest) && Array.isArray(r.manifest.catalogs))
    : [];
  const removed = Array.isArray(deleted) ? deleted.filter((d): d is string => typeof d === "string") : [];
  return { installedExtensions: records, deletedSeedManifestUrls: removed };
}

function readBrowserState(): StoredExtensionsState {
  const text = localStorageOrNull()?.getItem(BROWSER_STORAGE_KEY);
  if (!text) return emptyStoredState();
  try {
    const parsed: unknown = JSON.parse(text);
    return isObject(parsed) ? readState(parsed[INSTALLED_KEY], parsed[DELETED_SEEDS_KEY]) : emptyStoredState();
  } catch {
    return emptyStoredState();
  }
}

function writeBrowserState(state: StoredExtensionsState): void {
  try {
    localStorageOrNull()?.setItem(BROWSER_STORAGE_KEY, JSON.stringify({ [INSTALLED_KEY]: state.installedExtensions, [DELETED_SEEDS_KEY]: state.deletedSeedManifestUrls }));
  } catch {
    // unusable local storage: nothing is kept
  }
}

const extensionStore = (): Promise<Store> => loadStore(STORE_FILENAME);

async function withFallback<T>(native: () => Promise<T>, browser: () => T): Promise<T> {
  if (useBrowserStorageFallback) return browser();
  try {
    return await native();
  } catch (error) {
    if (!canUseBrowserStorage()) throw error;
    useBrowserStorageFallback = true;
    return browser();
  }
}

export function getStoredState(): Promise<StoredExtensionsState> {
  return withFallback(async () => {
    const store = await extensionStore();
    return readState(await store.get(INSTALLED_KEY), await store.get(DELETED_SEEDS_KEY));
  }, readBrowserState);
}

export function saveStoredState(state: StoredExtensionsState): Promise<void> {
  return withFallback(
    async () => {
      const store = await extensionStore();
      await store.set(INSTALLED_KEY, state.installedExtensions);
      await store.set(DELETED_SEEDS_KEY, state.deletedSeedManifestUrls);
      await store.save();
    },
    () => writeBrowserState(state),
  );
}
