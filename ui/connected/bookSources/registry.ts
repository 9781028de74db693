// The registry of installed book sources: read, changed and written whole.
// Every change goes through one queue, so two operations started together
// (an install and a refresh, say) each see the other's result and both
// persist. Fetching a manifest happens before a change joins the queue.
import { normalizeManifestUrl } from "./addresses";
import { ensureBuiltInExtensions, getBuiltInExtensions, type InstalledExtension, type StoredExtensionsState } from "./builtIns";
import { checkListLength, MAX_CATALOGS_PER_SOURCE, requestSourceJson, sourceJson } from "./sourceRequest";
import { getStoredState, saveStoredState } from "./storage";
import { validateManifest, type ExtensionManifest } from "./validation";

let tail: Promise<unknown> = Promise.resolve();

function inQueue<T>(operation: () => Promise<T>): Promise<T> {
  const run = tail.then(operation, operation);
  tail = run.catch(() => undefined);
  return run;
}

const nowText = () => new Date().toISOString();

/** Reads the state, puts the built-ins back, applies `change`, writes everything and gives the list. */
function update(change: (state: StoredExtensionsState, now: string) => StoredExtensionsState): Promise<InstalledExtension[]> {
  return inQueue(async () => {
    const now = nowText();
    const next = change(ensureBuiltInExtensions(await getStoredState(), now), now);
    await saveStoredState(next);
    return next.installedExtensions;
  });
}

export async function fetchExtensionManifest(address: string): Promise<{ manifestUrl: string; manifest: ExtensionManifest }> {
  const manifestUrl = normalizeManifestUrl(address);
  const response = await requestSourceJson(manifestUrl);
  if (!response.ok) throw new Error(`Manifest returned ${response.status}`);
  const json = await sourceJson(response, manifestUrl, "a store");
  checkListLength(json, "catalogs", MAX_CATALOGS_PER_SOURCE, manifestUrl, "The manifest");
  return { manifestUrl, manifest: validateManifest(json) };
}

export function loadInstalledExtensions(): Promise<InstalledExtension[]> {
  return update((state) => state);
}

export async function installExtension(address: string): Promise<InstalledExtension[]> {
  const { manifestUrl, manifest } = await fetchExtensionManifest(address);
  return update((state, now) => {
    const installed = state.installedExtensions.find((r) => r.manifestUrl === manifestUrl || r.manifest.id === manifest.id);
    if (installed) throw new Error(`${installed.manifest.name} is already installed`);
    return { ...state, installedExtensions: [...state.installedExtensions, { manifestUrl, manifest, installedAt: now }] };
  });
}

export async function deleteExtension(manifestUrl: string): Promise<InstalledExtension[]> {
  const address = normalizeManifestUrl(manifestUrl);
  const builtInIds = new Set(getBuiltInExtensions().map((b) => b.manifest.id));
  return update((state) => {
    const record = state.installedExtensions.find((r) => r.manifestUrl === address);
    const removed = [address];
    if (record && builtInIds.has(record.manifest.id)) removed.push(record.manifest.id);
    const deleted = [...state.deletedSeedManifestUrls];
    for (const entry of removed) if (!deleted.includes(entry)) deleted.push(entry);
    return { installedExtensions: state.installedExtensions.filter((r) => r.manifestUrl !== address), deletedSeedManifestUrls: deleted };
  });
}

export async function refreshExtension(manifestUrl: string): Promise<InstalledExtension[]> {
  const fetched = await fetchExtensionManifest(manifestUrl);
  return update((state, now) => ({
    ...state,
    installedExtensions: state.installedExtensions.map((r) => (r.manifestUrl === fetched.manifestUrl ? { ...r, manifest: fetched.manifest, updatedAt: now } : r)),
  }));
}

// ----- the page's list -----
let installedExtensionsCache: InstalledExtension[] | null = null;
let installedExtensionsRequest: Promise<InstalledExtension[]> | null = null;

export function getCachedExtensions(): InstalledExtension[] | null {
  return installedExtensionsCache;
}

export function setCachedExtensions(list: InstalledExtension[]): void {
  installedExtensionsCache = list;
}

/** The list the page already has, or one shared first load. */
export function loadExtensionsOnce(): Promise<InstalledExtension[]> {
  if (installedExtensionsCache) return Promise.resolve(installedExtensionsCache);
  installedExtensionsRequest ??= loadInstalledExtensions().then(
    (list) => {
      installedExtensionsCache = list;
      installedExtensionsRequest = null;
      return list;
    },
    (error: unknown) => {
      installedExtensionsRequest = null;
      throw error;
    },
  );
  return installedExtensionsRequest;
}

/** For tests: a new page's module state. */
export function resetRegistryForTests(): void {
  installedExtensionsCache = null;
  installedExtensionsRequest = null;
  tail = Promise.resolve();
}
