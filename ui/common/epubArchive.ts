// An EPUB's zip as the library and the reader open it, with limits that no
// real book reaches, so that a hostile file is refused before it can take
// the page's memory or its script thread:
//
//   const archive = await openEpubArchive(bytes);   // checks the zip directory
//   const book = await openEpubBook(archive);        // foliate-js reads through it
//   await checkBookDocuments(archive, book);         // every document once (import)
//
// Each entry is inflated at most to the size its directory states, in small
// steps; each text document is at most EPUB_LIMITS.documentBytes, nested
// at most EPUB_LIMITS.depth elements deep and declares no entities of its
// own; each image declares at most EPUB_LIMITS.imagePixels. Anything beyond
// throws BookRefusedError, whose message says what is wrong with the book;
// the reader may instead leave an oversized image out (an empty image).
import { rasterImageSize, svgImageSize, type ImageSize } from "./imageSize";
import { scanMarkup } from "./markupDepth";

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
  /**
   * Files in the zip: large anthologies hold a few thousand. Listing the zip
   * and the book's package takes time that grows with the count (the package
   * reader's look-ups with its square), in pieces the page cannot split.
   */
  files: 5_000,
  /** Pixels one image declares: a full-page scan at 600 dpi is about 35 million, and decoding takes 4 bytes each. */
  imagePixels: 40_000_000,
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
  BlobReader: new (blob: Blob) => { size: number; readUint8Array(index: number, length: number): Promise<Uint8Array> };
}

export interface EpubArchive {
  entries: ZipEntry[];
  loadText(name: string): Promise<string> | null;
  loadBlob(name: string, type?: string): Promise<Blob> | null;
  getSize(name: string): number;
  /** Tells the archive the manifest's media types: a text/html document is counted as HTML parses it. */
  useManifest(manifest: readonly { href: string; mediaType?: string }[]): void;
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

/** A name from the book as a message shows it: as written (it is shown as text), without control characters, and cut when long. */
export function shownName(name: string): string {
  const plain = name.replace(/[\u0000-\u001f\u007f]/g, "?");
  return plain.length > 120 ? `${plain.slice(0, 100)}…` : plain;
}

const sizeText = (bytes: number) => (bytes >= 1024 * MiB ? `${Math.round(bytes / (1024 * MiB))} GB` : `${Math.round(bytes / MiB)} MB`);
const DOCUMENT_NAME = /\.(x?html?|xml|opf|ncx|svg|smil|css)$/i;

/** Refuses a directory that states sizes or ratios no real book has. */
export function checkZipDirectory(entries: readonly ZipEntry[], limits: EpubLimits = EPUB_LIMITS): void {
  if (entries.length > limits.files) throw new BookRefusedError(tooManyFiles(entries.length, limits));
  let total = 0;
  for (const entry of entries) {
    const size = entry.uncompressedSize;
    if (!Number.isFinite(size) || size < 0) throw new BookRefusedError(`a file in the book states an impossible size (${shownName(entry.filename)})`);
    total += size;
  }
  if (total > limits.totalBytes) throw new BookRefusedError(`the book unpacks to more than ${sizeText(limits.totalBytes)}`);
  for (const entry of entries) {
    const size = entry.uncompressedSize;
    if (size > limits.entryBytes) throw new BookRefusedError(`a file in the book unpacks to more than ${sizeText(limits.entryBytes)} (${shownName(entry.filename)})`);
    if (DOCUMENT_NAME.test(entry.filename) && size > limits.documentBytes)
      throw new BookRefusedError(`a chapter is larger than ${sizeText(limits.documentBytes)} (${shownName(entry.filename)})`);
    if (size > limits.ratioFloorBytes && size > limits.ratio * Math.max(1, entry.compressedSize))
      throw new BookRefusedError(`a file in the book unpacks to more than ${limits.ratio} times its packed size (${shownName(entry.filename)})`);
  }
}

// Reading from memory never waits: the page answers between slices of this long.
const SLICE_MS = 25;
const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** Unpacks an entry, stopping as soon as it passes `cap` bytes. */
async function inflate(entry: ZipEntry, cap: number, tooLarge: () => BookRefusedError): Promise<Uint8Array<ArrayBuffer>[]> {
  const chunks: Uint8Array<ArrayBuffer>[] = [];
  let size = 0;
  let refused: BookRefusedError | null = null;
  let sliceStart = performance.now();
  const sink = new WritableStream<Uint8Array<ArrayBuffer>>({
    async write(chunk) {
      size += chunk.length;
      if (size > cap) {
        refused = tooLarge();
        throw refused;
      }
      chunks.push(chunk);
      // Unpacking from memory never waits by itself: let the page answer between slices.
      if (performance.now() - sliceStart > SLICE_MS) {
        await nextTask();
        sliceStart = performance.now();
      }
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
  /**
   * "refuse" (importing, and reading a book's cover) throws for an image
   * beyond the limit; "leave out" (the reader, for a book kept before the
   * limit existed) hands out an empty image instead and tells the console.
   */
  oversizedImages?: "refuse" | "leave out";
}

const isSvgRoot = (root: { name: string } | null) => !!root && /^(?:[\w.-]+:)?svg$/i.test(root.name);

/** The drawn size of bytes that are an SVG document (a cover handed out as a blob); null for anything else. */
function svgBytesSize(bytes: Uint8Array): ImageSize | null {
  const head = new TextDecoder().decode(bytes.subarray(0, 64 * 1024));
  if (!/^\s*</.test(head.replace(/^\uFEFF/, ""))) return null;
  const { root } = scanMarkup(head, { stopAbove: 0 });
  return root && isSvgRoot(root) ? svgImageSize(root.attributes) : null;
}

const pixelsText = (pixels: number) => `${Math.round(pixels / 1_000_000)} megapixels`;
const EMPTY_SVG = '<svg xmlns="http://www.w3.org/2000/svg" width="0" height="0"/>';

const tooManyFiles = (count: number, limits: EpubLimits) => `the book holds more than ${limits.files} files (${count})`;

/**
 * The number of files the zip's end record states, read before zip.js lists
 * them all; null when there is no end record to read (zip.js then says why).
 */
export function statedFileCount(bytes: Uint8Array): number | null {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const lowest = Math.max(0, bytes.length - 22 - 0xffff);
  for (let at = bytes.length - 22; at >= lowest; at--) {
    if (view.getUint32(at, true) !== 0x06054b50) continue;
    const count = view.getUint16(at + 10, true);
    if (count !== 0xffff) return count;
    // ZIP64: the locator just before names the 64-bit end record.
    const locator = at - 20;
    if (locator < 0 || view.getUint32(locator, true) !== 0x07064b50) return count;
    const record = Number(view.getBigUint64(locator + 8, true));
    if (!Number.isSafeInteger(record) || record + 56 > bytes.length || view.getUint32(record, true) !== 0x06064b50) return count;
    return Number(view.getBigUint64(record + 32, true));
  }
  return null;
}

/**
 * zip.js's reader over bytes in memory. Its blob reader reads a slice of a
 * blob for every header and every entry, and the web view answers each such
 * read through another process: a book of thousands of files took seconds
 * to list and minutes to check.
 */
function bytesReader(zip: ZipModule, bytes: Uint8Array) {
  const reader = new zip.BlobReader(new Blob([]));
  reader.size = bytes.length;
  reader.readUint8Array = async (index, length) => bytes.slice(index, index + length);
  return reader;
}

/** Opens the zip and checks its directory; nothing is unpacked yet. */
export async function openEpubArchive(
  data: Uint8Array | ArrayBuffer | Blob,
  { limits = EPUB_LIMITS, onRefused, oversizedImages = "refuse" }: ArchiveOptions = {},
): Promise<EpubArchive> {
  const zip = await loadZip();
  const bytes = data instanceof Blob ? null : data instanceof Uint8Array ? data : new Uint8Array(data);
  const stated = bytes ? statedFileCount(bytes) : null;
  if (stated !== null && stated > limits.files) throw new BookRefusedError(tooManyFiles(stated, limits));
  const reader = new zip.ZipReader(bytes ? bytesReader(zip, bytes) : new zip.BlobReader(data as Blob));
  let listed: ZipEntry[];
  try {
    listed = await reader.getEntries();
  } catch (error) {
    // An empty or cut-off file, or another kind of file with an .epub name.
    throw new BookRefusedError(`the file is not an EPUB: it is not a complete zip archive (${error instanceof Error ? error.message : String(error)})`);
  }
  const entries = listed.filter((e) => !e.directory);
  checkZipDirectory(entries, limits);
  const byName = new Map(entries.map((e) => [e.filename, e]));
  const htmlDocuments = new Set<string>();
  const overstated = (name: string) => () => new BookRefusedError(`a file in the book unpacks to more than its stated size (${shownName(name)})`);
  // An image beyond the limit: refused, or (null) to be left out.
  const oversized = (name: string, size: ImageSize | null): BookRefusedError | null | undefined => {
    if (!size || size.width * size.height <= limits.imagePixels) return undefined;
    const why = `an image in the book is larger than ${pixelsText(limits.imagePixels)} (${shownName(name)} is ${Math.round(size.width)} × ${Math.round(size.height)} pixels)`;
    if (oversizedImages === "refuse") return new BookRefusedError(why);
    console.warn(`Left out ${why.replace("an image in the book is", "an image")}`);
    return null;
  };

  const loadText = async (entry: ZipEntry) => {
    const name = entry.filename;
    const cap = Math.min(entry.uncompressedSize, limits.documentBytes);
    const tooLarge = entry.uncompressedSize > limits.documentBytes
      ? () => new BookRefusedError(`a chapter is larger than ${sizeText(limits.documentBytes)} (${shownName(name)})`)
      : overstated(name);
    const text = new TextDecoder().decode(joined(await inflate(entry, cap, tooLarge)));
    const scan = scanMarkup(text, { html: htmlDocuments.has(name), stopAbove: limits.depth });
    // Entities that expand into entities: a few lines that the XML parser grows into gigabytes.
    if (scan.declaresEntities) throw new BookRefusedError(`a chapter declares entities of its own, which no book needs (${shownName(name)})`);
    if (scan.depth > limits.depth) throw new BookRefusedError(`a chapter is nested more than ${limits.depth} levels deep (${shownName(name)})`);
    if (scan.root && isSvgRoot(scan.root)) {
      const refused = oversized(name, svgImageSize(scan.root.attributes));
      if (refused) throw refused;
      if (refused === null) return EMPTY_SVG;
    }
    return text;
  };
  const loadBlob = async (entry: ZipEntry, type?: string) => {
    const bytes = joined(await inflate(entry, entry.uncompressedSize, overstated(entry.filename)));
    const refused = oversized(entry.filename, rasterImageSize(bytes) ?? svgBytesSize(bytes));
    if (refused) throw refused;
    return new Blob(refused === null ? [] : [bytes], type ? { type } : {});
  };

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
    useManifest: (manifest) => {
      for (const item of manifest) if (/^text\/html\b/i.test(item.mediaType ?? "")) htmlDocuments.add(item.href);
    },
    close: () => void reader.close().catch(() => {}),
  };
}

/** foliate-js's EPUB reader over the archive, initialised. */
export async function openEpubBook(archive: EpubArchive): Promise<EpubBook> {
  const { EPUB } = await loadEpub();
  if (!archive.entries.some((e) => e.filename === "META-INF/container.xml"))
    throw new BookRefusedError("the file is not an EPUB: it has no META-INF/container.xml naming its contents");
  const book = await new EPUB(archive).init();
  archive.useManifest(book.resources?.manifest ?? []);
  return book;
}

const TEXT_TYPE = /xml|html|css|smil/i;
const IMAGE_NAME = /\.(png|jpe?g|gif|webp|bmp)$/i;

/** Reads every text document and image of the manifest once, so that any over a limit refuses the book now. */
export async function checkBookDocuments(archive: EpubArchive, book: EpubBook): Promise<void> {
  const seen = new Set<string>();
  let sliceStart = performance.now();
  for (const item of book.resources?.manifest ?? []) {
    if (performance.now() - sliceStart > SLICE_MS) {
      await nextTask();
      sliceStart = performance.now();
    }
    const href = item.href;
    if (seen.has(href)) continue;
    seen.add(href);
    if (TEXT_TYPE.test(item.mediaType ?? "") || DOCUMENT_NAME.test(href)) await archive.loadText(href);
    else if (/^image\//i.test(item.mediaType ?? "") || IMAGE_NAME.test(href)) await archive.loadBlob(href);
  }
}
