// The two book sources every registry holds until the user removes them,
// served by the maker's web service. Their manifests are compiled in and
// replace whatever the registry holds for them at every read.
import { uiSettings } from "../../common";
import type { ExtensionManifest } from "./validation";

export interface InstalledExtension {
  manifestUrl: string;
  manifest: ExtensionManifest;
  installedAt: string;
  updatedAt?: string;
}

export interface StoredExtensionsState {
  installedExtensions: InstalledExtension[];
  deletedSeedManifestUrls: string[];
}

export const STANDARD_EBOOKS_EXTENSION_PATH = "/extensions/standard-ebooks/manifest.json";
export const PELIO_AUTHORS_EXTENSION_PATH = "/extensions/pelio-authors/manifest.json";
const STANDARD_EBOOKS_HOST = "standardebooks.org";

export function getBackendOrigin(): string {
  return uiSettings().webServiceOrigin.replace(/\/+$/, "");
}

export const getStandardEbooksManifestUrl = () => getBackendOrigin() + STANDARD_EBOOKS_EXTENSION_PATH;
export const getPelioAuthorsManifestUrl = () => getBackendOrigin() + PELIO_AUTHORS_EXTENSION_PATH;

const extras = (names: string[]) => names.map((name) => ({ name, label: name[0].toUpperCase() + name.slice(1) }));

export function getStandardEbooksSeedManifest(): ExtensionManifest {
  return {
    schemaVersion: 1,
    id: "standard-ebooks",
    version: "1.0.0",
    name: "Standard Ebooks",
    description: `A test store extension backed by ${STANDARD_EBOOKS_HOST}.`,
    resources: ["catalog", "book", "download"],
    types: ["book"],
    catalogs: [
      {
        id: "standard-ebooks",
        type: "book",
        name: "Standard Ebooks",
        description: "Free public-domain ebooks from Standard Ebooks.",
        extra: [
          ...extras(["search", "skip", "limit"]),
          {
            name: "sort",
            label: "Sort",
            options: [
              { value: "newest", label: "Release date" },
              { value: "relevance", label: "Relevance" },
              { value: "author-alpha", label: "Author" },
              { value: "reading-ease", label: "Reading ease" },
              { value: "length", label: "Length" },
              { value: "popularity", label: "Popularity" },
            ],
          },
        ],
      },
    ],
  };
}

export function getPelioAuthorsSeedManifest(): ExtensionManifest {
  return {
    schemaVersion: 1,
    id: "pelio-authors",
    version: "1.0.0",
    name: "Pelio",
    description: "Books shared directly by their authors.",
    resources: ["catalog", "book", "download"],
    types: ["book"],
    catalogs: [
      {
        id: "from-the-authors",
        type: "book",
        name: "From the authors",
        description: "Books shared directly by their authors.",
        extra: extras(["search", "skip", "limit"]),
      },
    ],
  };
}

export function getBuiltInExtensions(): { manifestUrl: string; manifest: ExtensionManifest }[] {
  return [
    { manifestUrl: getStandardEbooksManifestUrl(), manifest: getStandardEbooksSeedManifest() },
    { manifestUrl: getPelioAuthorsManifestUrl(), manifest: getPelioAuthorsSeedManifest() },
  ];
}

/** The state with each built-in source not removed by the user put back, or refreshed in place. */
export function ensureBuiltInExtensions(state: StoredExtensionsState, now: string = new Date().toISOString()): StoredExtensionsState {
  const list = [...state.installedExtensions];
  for (const builtIn of getBuiltInExtensions()) {
    const removed = state.deletedSeedManifestUrls;
    if (removed.includes(builtIn.manifestUrl) || removed.includes(builtIn.manifest.id)) continue;
    const at = list.findIndex((record) => record.manifest.id === builtIn.manifest.id);
    if (at >= 0) list[at] = { ...list[at], manifestUrl: builtIn.manifestUrl, manifest: builtIn.manifest };
    else list.push({ manifestUrl: builtIn.manifestUrl, manifest: builtIn.manifest, installedAt: now });
  }
  return { installedExtensions: list, deletedSeedManifestUrls: state.deletedSeedManifestUrls };
}
