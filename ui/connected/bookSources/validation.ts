// The JSON a book source sends, checked member by member in a fixed order.
// Each validator returns a new record holding only the members known here,
// so nothing else a source sends is kept, and fails with the first problem.
import { isAllowedRemoteUrl, isAllowedSourceUrl } from "./addresses";

export type CatalogExtraOption = string | { value: string; label?: string };

export interface CatalogExtra {
  name: string;
  label?: string;
  options?: CatalogExtraOption[];
}

export interface ExtensionCatalog {
  id: string;
  type: "book";
  name: string;
  description?: string;
  extra?: CatalogExtra[];
}

export interface ExtensionManifest {
  schemaVersion: 1;
  id: string;
  version: string;
  name: string;
  description: string;
  resources: string[];
  types: string[];
  catalogs: ExtensionCatalog[];
  logo?: string;
  background?: string;
  contactEmail?: string;
  behaviorHints?: Record<string, unknown>;
}

export interface BookPreview {
  id: string;
  title: string;
  authors?: string[];
  coverUrl?: string;
  description?: string;
  published?: string;
  language?: string;
  tags?: string[];
  contentKey?: string;
  downloadHint?: { filename?: string };
}

export interface CatalogResponse {
  books: BookPreview[];
  hasMore?: boolean;
  nextSkip?: number;
}

export interface DownloadOption {
  url: string;
  format: "epub";
  filename: string;
  contentType?: string;
  sizeBytes?: number;
  sha256?: string;
}

export interface DownloadResponse {
  downloads: DownloadOption[];
}

export const RESOURCE_VALUES = ["catalog", "book", "download"] as const;
export const TYPE_VALUES = ["book"] as const;
export const EXTENSION_ID_RE = /^[a-z0-9][a-z0-9._-]{1,63}$/i;
export const CATALOG_ID_RE = /^[a-z0-9][a-z0-9._-]{0,63}$/i;

type Json = Record<string, unknown>;

export function isObject(value: unknown): value is Json {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** A string with at least one character that is not white space. */
export function isNonEmptyString(value: unknown): value is string {
  return typeof value === "string" && value.trim() !== "";
}

export function assertStringArray(value: unknown, fieldName: string): string[] | undefined {
  if (value === undefined) return undefined;
  if (!Array.isArray(value) || !value.every((v) => typeof v === "string")) throw new Error(`${fieldName} must be an array of strings`);
  return value;
}

const isStringArray = (value: unknown): value is string[] => Array.isArray(value) && value.every((v) => typeof v === "string");

/** Copies the members of `from` named in `keys` that are strings. */
function strings<K extends string>(from: Json, keys: readonly K[]): Partial<Record<K, string>> {
  const out: Partial<Record<K, string>> = {};
  for (const key of keys) if (typeof from[key] === "string") out[key] = from[key] as string;
  return out;
}

function validateExtra(value: unknown): CatalogExtra {
  if (!isObject(value) || !isNonEmptyString(value.name)) throw new Error("Catalog extra items need a name");
  const extra: CatalogExtra = { name: value.name, ...strings(value, ["label"]) };
  if (value.options !== undefined) {
    const ok = Array.isArray(value.options) && value.options.every((o) => typeof o === "string" || (isObject(o) && isNonEmptyString(o.value)));
    if (!ok) throw new Error("Catalog extra options are invalid");
    extra.options = value.options as CatalogExtraOption[];
  }
  return extra;
}

export function validateCatalog(value: unknown): ExtensionCatalog {
  if (!isObject(value)) throw new Error("Catalog must be an object");
  if (!isNonEmptyString(value.id) || !CATALOG_ID_RE.test(value.id)) throw new Error("Catalog id is invalid");
  if (value.type !== "book") throw new Error("Only book catalogs are supported");
  if (!isNonEmptyString(value.name)) throw new Error("Catalog name is required");
  if (value.extra !== undefined && !Array.isArray(value.extra)) throw new Error("Catalog extra must be an array");
  const catalog: ExtensionCatalog = { id: value.id, type: "book", name: value.name, ...strings(value, ["description"]) };
  if (Array.isArray(value.extra)) catalog.extra = value.extra.map(validateExtra);
  return catalog;
}

export function validateManifest(value: unknown): ExtensionManifest {
  if (!isObject(value)) throw new Error("Manifest must be a JSON object");
  if (value.schemaVersion !== 1) throw new Error("Unsupported extension schema version");
  if (!isNonEmptyString(value.id) || !EXTENSION_ID_RE.test(value.id)) throw new Error("Extension id is invalid");
  if (!isNonEmptyString(value.version)) throw new Error("Extension version is required");
  if (!isNonEmptyString(value.name)) throw new Error("Extension name is required");
  if (!isNonEmptyString(value.description)) throw new Error("Extension description is required");
  const { resources, types, catalogs } = value;
  if (!isStringArray(resources) || !resources.every((r) => (RESOURCE_VALUES as readonly string[]).includes(r))) throw new Error("Extension resources are invalid");
  if (!resources.includes("catalog") || !resources.includes("download")) throw new Error("Store extensions must expose catalog and download");
  if (!isStringArray(types) || !types.every((t) => (TYPE_VALUES as readonly string[]).includes(t))) throw new Error("Extension types are invalid");
  if (!Array.isArray(catalogs) || catalogs.length === 0) throw new Error("Extension must expose at least one catalog");
  const manifest: ExtensionManifest = {
    schemaVersion: 1,
    id: value.id,
    version: value.version,
    name: value.name,
    description: value.description,
    resources: [...resources],
    types: [...types],
    catalogs: catalogs.map(validateCatalog),
    ...strings(value, ["logo", "background", "contactEmail"]),
  };
  if (isObject(value.behaviorHints)) manifest.behaviorHints = value.behaviorHints;
  return manifest;
}

export function validateBookPreview(value: unknown): BookPreview {
  if (!isObject(value)) throw new Error("Book preview must be an object");
  if (!isNonEmptyString(value.id) || !isNonEmptyString(value.title)) throw new Error("Book preview requires id and title");
  const authors = assertStringArray(value.authors, "authors");
  const tags = assertStringArray(value.tags, "tags");
  const book: BookPreview = {
    id: value.id,
    title: value.title,
    ...strings(value, ["coverUrl", "description", "published", "language", "contentKey"]),
  };
  if (authors) book.authors = [...authors];
  if (tags) book.tags = [...tags];
  if (isObject(value.downloadHint)) book.downloadHint = strings(value.downloadHint, ["filename"]);
  return book;
}

export function validateCatalogResponse(value: unknown): CatalogResponse {
  if (!isObject(value) || !Array.isArray(value.books)) throw new Error("Catalog response must include books");
  const page: CatalogResponse = { books: value.books.map(validateBookPreview) };
  if (typeof value.hasMore === "boolean") page.hasMore = value.hasMore;
  if (typeof value.nextSkip === "number") page.nextSkip = value.nextSkip;
  return page;
}

/**
 * A download reply. Given the source's manifest address, an option pointing
 * at this computer is refused unless the source itself is on it.
 */
export function validateDownloadResponse(value: unknown, manifestUrl?: string): DownloadResponse {
  if (!isObject(value) || !Array.isArray(value.downloads)) throw new Error("Download response must include downloads");
  const downloads = value.downloads.map((item): DownloadOption => {
    if (!isObject(item)) throw new Error("Download item must be an object");
    if (!isNonEmptyString(item.url) || !isAllowedRemoteUrl(item.url)) throw new Error("Download URL must be HTTPS");
    if (manifestUrl !== undefined && !isAllowedSourceUrl(item.url, manifestUrl)) throw new Error("Download URL must not point to this computer");
    if (item.format !== "epub") throw new Error("Only EPUB downloads are supported");
    if (!isNonEmptyString(item.filename)) throw new Error("Download filename is required");
    const option: DownloadOption = { url: item.url, format: "epub", filename: item.filename, ...strings(item, ["contentType", "sha256"]) };
    if (typeof item.sizeBytes === "number") option.sizeBytes = item.sizeBytes;
    return option;
  });
  return { downloads };
}
