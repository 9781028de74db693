// An EPUB's zip as the library and the reader open it, with limits that no
// real book reaches, so that a hostile file is refused before it can take
// the page's memory or its script thread:
//
//   const archive = await openEpubArchive(bytes);   // checks the zip directory
//   const book = await openEpubBook(archive);        // foliate-js reads through it
//   await checkBookDocuments(archive, book);         // every document once (import)
//
// Each entry is inflated at most to the size its directory states, in small
// steps; each text document is at most EPUB_LIMITS.documentBytes and nested
// at most EPUB_LIMITS.depth elements deep. Anything beyond throws
// BookRefusedError, whose message says what is wrong with the book.
import { exceedsNestingDepth } from "./markupDepth";

const MiB = 1024 * 1024;

export const EPUB_LIMITS = {
  /** All entries together, unpacked: illustrated books stay in the hundreds of MB. */
  totalBytes: 1024 * MiB,
  /** One entry unpacked (images, audio, fonts). */
  entryBytes: 256 * MiB,
  /** One text document (chapter, package, navigation, style sheet): whole books in one file stay near 10 MB. */
  documentBytes: 16 * MiB,
  /** Unpacked size over packed size, for entries above ratioFloorBytes: text packs 3 to 10 times. */
  ratio: 100,
  ratioFloorBytes: 1 * MiB,
  /** Elements inside elements: XML parsers stop at 256 by default, books use a few dozen. */
  depth: 256,
};

export type EpubLimits = typeof EPUB_LIMITS;

/** A book refused for what it holds; the message names the reason and the entry. */
export class BookRefusedError extends Error {
  constructor(reason: string) {
    super(reason);
    this.name = "BookRefusedError";
  }
}

export function isBookRefused(error: unknown): error is BookRefusedError {
  return error instanceof BookRefusedError;
}

interface ZipEntry {
  filename: string;
  uncompressedSize: number;
  compressedSize: number;
  directory?: boolean;
  getData(writer: WritableStream<Uint8Array<ArrayBuffer>>): Promise<unknown>;
}
interface ZipModule {
  configure(options: { useWebWorkers?: boolean; chunkSize?: number }): void;
  ZipReader: new (reader: unknown) => { getEntries(): Promise<ZipEntry[]>; close(): Promise<void> };
  BlobReader: new (blob: Blob) => unknown;
}

export interface EpubArchive {
  entries: ZipEntry[];
  loadText(name: string): Promise<string> | null;
  loadBlob(name: string, type?: string): Promise<Blob> | null;
  getSize(name: string): number;
  close(): void;
}

export interface EpubBook {
  metadata: Record<string, unknown>;
  resources?: { manifest?: { href: string; mediaType?: string }[] };
  sections: unknown[];
  toc?: unknown[];
  getCover(): Promise<Blob | null>;
  destroy(): void;
}

// Compressed bytes handed to the inflater per step: a step of 64 KiB
// unpacks to at most about 64 MB, so an entry that lies about its size is
// caught before it has grown far.
const CHUNK_BYTES = 64 * 1024;

let zipModule: Promise<ZipModule> | null = null;
let epubModule: Promise<{ EPUB: new (loader: EpubArchive) => { init(): Promise<EpubBook> } }> | null = null;

function loadZip(): Promise<ZipModule> {
  zipModule ??= (
    // @ts-ignore -- foliate-js ships no type declarations
    import("foliate-js/vendor/zip.js") as Promise<ZipModule>
  ).then((zip) => {
    zip.configure({ useWebWorkers: false, chunkSize: CHUNK_BYTES });
    return zip;
  });
  zipModule.catch(() => (zipModule = null));
  return zipModule;
}

function loadEpub() {
  // @ts-ignore -- foliate-js ships no type declarations
  epubModule ??= import("foliate-js/epub.js") as NonNullable<typeof epubModule>;
  epubModule.catch(() => (epubModule = null));
  return epubModule;
}

const sizeText = (bytes: number) => (bytes >= 1024 * MiB ? `${Math.round(bytes / (1024 * MiB))} GB` : `${Math.round(bytes / MiB)} MB`);
const DOCUMENT_NAME = /\.(x?html?|xml|opf|ncx|svg|smil|css)$/i;

/** Refuses a directory that states sizes or ratios no real book has. */
export function checkZipDirectory(entries: readonly ZipEntry[], limits: EpubLimits = EPUB_LIMITS): void {
  let total = 0;
  for (const entry of entries) {
    const size = entry.uncompressedSize;
    if (!Number.isFinite(size) || size < 0) throw new BookRefusedError(`a file in the book states an impossible size (${entry.filename})`);
    total += size;
  }
  if (total > limits.totalBytes) throw new BookRefusedError(`the book unpacks to more than ${sizeText(limits.totalBytes)}`);
  for (const entry of entries) {
    const size = entry.uncompressedSize;
    if (size > limits.entryBytes) throw new BookRefusedError(`a file in the book unpacks to more than ${sizeText(limits.entryBytes)} (${entry.filename})`);
    if (DOCUMENT_NAME.test(entry.filename) && size > limits.documentBytes)
      throw new BookRefusedError(`a chapter is larger than ${sizeText(limits.documentBytes)} (${entry.filename})`);
    if (size > limits.ratioFloorBytes && size > limits.ratio * Math.max(1, entry.compressedSize))
      throw new BookRefusedError(`a file in the book unpacks to more than ${limits.ratio} times its packed size (${entry.filename})`);
  }
}

/** Unpacks an entry, stopping as soon as it passes `cap` bytes. */
async function inflate(entry: ZipEntry, cap: number, tooLarge: () => BookRefusedError): Promise<Uint8Array<ArrayBuffer>[]> {
  const chunks: Uint8Array<ArrayBuffer>[] = [];
  let size = 0;
  let refused: BookRefusedError | null = null;
  const sink = new WritableStream<Uint8Array<ArrayBuffer>>({
    write(chunk) {
      size += chunk.length;
      if (size > cap) {
        refused = tooLarge();
        throw refused;
      }
      chunks.push(chunk);
    },
  });
  try {
    await entry.getData(sink);
  } catch (error) {
    throw refused ?? error;
  }
  if (refused) throw refused;
  return chunks;
}

function joined(chunks: Uint8Array<ArrayBuffer>[]): Uint8Array<ArrayBuffer> {
  if (chunks.length === 1) return chunks[0];
  const out = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}

export interface ArchiveOptions {
  limits?: EpubLimits;
  /** Told of every entry refused after opening: foliate-js shows a section it could not load as an empty page. */
  onRefused?: (error: BookRefusedError) => void;
}

/** Opens the zip and checks its directory; nothing is unpacked yet. */
export async function openEpubArchive(
  data: Uint8Array | ArrayBuffer | Blob,
  { limits = EPUB_LIMITS, onRefused }: ArchiveOptions = {},
): Promise<EpubArchive> {
  const zip = await loadZip();
  const blob = data instanceof Blob ? data : new Blob([data instanceof Uint8Array ? data.slice() : data.slice(0)], { type: "application/epub+zip" });
  const reader = new zip.ZipReader(new zip.BlobReader(blob));
  const entries = (await reader.getEntries()).filter((e) => !e.directory);
  checkZipDirectory(entries, limits);
  const byName = new Map(entries.map((e) => [e.filename, e]));
  const overstated = (name: string) => () => new BookRefusedError(`a file in the book unpacks to more than its stated size (${name})`);

  const loadText = async (entry: ZipEntry) => {
    const name = entry.filename;
    const cap = Math.min(entry.uncompressedSize, limits.documentBytes);
    const tooLarge = entry.uncompressedSize > limits.documentBytes
      ? () => new BookRefusedError(`a chapter is larger than ${sizeText(limits.documentBytes)} (${name})`)
      : overstated(name);
    const text = new TextDecoder().decode(joined(await inflate(entry, cap, tooLarge)));
    if (exceedsNestingDepth(text, limits.depth)) throw new BookRefusedError(`a chapter is nested more than ${limits.depth} levels deep (${name})`);
    return text;
  };
  const loadBlob = async (entry: ZipEntry, type?: string) =>
    new Blob(await inflate(entry, entry.uncompressedSize, overstated(entry.filename)), type ? { type } : {});

  const told = <T,>(load: Promise<T>) =>
    load.catch((error: unknown) => {
      if (isBookRefused(error)) onRefused?.(error);
      throw error;
    });

  return {
    entries,
    loadText: (name) => {
      const entry = byName.get(name);
      return entry ? told(loadText(entry)) : null;
    },
    loadBlob: (name, type) => {
      const entry = byName.get(name);
      return entry ? told(loadBlob(entry, type)) : null;
    },
    getSize: (name) => byName.get(name)?.uncompressedSize ?? 0,
    close: () => void reader.close().catch(() => {}),
  };
}

/** foliate-js's EPUB reader over the archive, initialised. */
export async function openEpubBook(archive: EpubArchive): Promise<EpubBook> {
  const { EPUB } = await loadEpub();
  return new EPUB(archive).init();
}

const TEXT_TYPE = /xml|html|css|smil/i;

/** Reads every text document of the manifest once, so that any over a limit refuses the book now. */
export async function checkBookDocuments(archive: EpubArchive, book: EpubBook): Promise<void> {
  const seen = new Set<string>();
  for (const item of book.resources?.manifest ?? []) {
    const href = item.href;
    if (seen.has(href)) continue;
    seen.add(href);
    if (!TEXT_TYPE.test(item.mediaType ?? "") && !DOCUMENT_NAME.test(href)) continue;
    await archive.loadText(href);
  }
}
