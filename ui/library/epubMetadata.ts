// Reading an EPUB's metadata and cover with foliate-js and its zip reader,
// both loaded on first use so the start page stays small.
//
//   const parsed = await parseEpubMetadata(bytes);
//   ... URL.revokeObjectURL(parsed.coverUrl) when done with the cover.
import { generateContentKey, normalizeAuthor, normalizeMetadataText } from "./contentKey";

export interface BookMetadataFields {
  title?: string;
  author?: string;
  identifier?: string;
  language?: string;
  publisher?: string;
  published?: string;
  description?: string;
}

export interface ParsedBook {
  metadata: BookMetadataFields;
  contentKey: string;
  cover: Blob | null;
  coverUrl: string | null;
}

interface ZipEntry {
  filename: string;
  uncompressedSize: number;
  getData(writer: unknown): Promise<unknown>;
}
interface ZipModule {
  configure(options: { useWebWorkers: boolean }): void;
  ZipReader: new (reader: unknown) => { getEntries(): Promise<ZipEntry[]>; close(): Promise<void> };
  BlobReader: new (blob: Blob) => unknown;
  TextWriter: new () => unknown;
  BlobWriter: new (type?: string) => unknown;
}
interface EpubBook {
  init(): Promise<EpubBook>;
  metadata: Record<string, unknown>;
  getCover(): Promise<Blob | null>;
  destroy(): void;
}
interface EpubModule {
  EPUB: new (loader: {
    entries: ZipEntry[];
    loadText: (name: string) => Promise<string> | null;
    loadBlob: (name: string, type?: string) => Promise<Blob> | null;
    getSize: (name: string) => number;
  }) => EpubBook;
}

let zipModule: Promise<ZipModule> | null = null;
let epubModule: Promise<EpubModule> | null = null;

function loadZip(): Promise<ZipModule> {
  zipModule ??= (
    // @ts-ignore -- foliate-js ships no type declarations
    import("foliate-js/vendor/zip.js") as Promise<ZipModule>
  ).then((zip) => {
    zip.configure({ useWebWorkers: false });
    return zip;
  });
  zipModule.catch(() => (zipModule = null));
  return zipModule;
}

function loadEpub(): Promise<EpubModule> {
  // @ts-ignore -- foliate-js ships no type declarations
  epubModule ??= import("foliate-js/epub.js") as Promise<EpubModule>;
  epubModule.catch(() => (epubModule = null));
  return epubModule;
}

export async function parseEpubMetadata(bytes: Uint8Array | ArrayBuffer): Promise<ParsedBook> {
  const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  const zip = await loadZip();
  const copy = data.slice();
  const reader = new zip.ZipReader(new zip.BlobReader(new Blob([copy], { type: "application/epub+zip" })));
  const entries = await reader.getEntries();
  const byName = new Map(entries.map((e) => [e.filename, e]));
  const { EPUB } = await loadEpub();
  const book = new EPUB({
    entries,
    loadText: (name) => (byName.has(name) ? (byName.get(name)!.getData(new zip.TextWriter()) as Promise<string>) : null),
    loadBlob: (name, type) => (byName.has(name) ? (byName.get(name)!.getData(new zip.BlobWriter(type)) as Promise<Blob>) : null),
    getSize: (name) => byName.get(name)?.uncompressedSize ?? 0,
  });
  try {
    await book.init();
    const raw = book.metadata ?? {};
    const metadata: BookMetadataFields = {
      title: normalizeMetadataText(raw.title),
      author: normalizeAuthor(raw.author),
      identifier: normalizeMetadataText(raw.identifier),
      language: normalizeMetadataText(raw.language),
      publisher: normalizeMetadataText(raw.publisher),
      published: normalizeMetadataText(raw.published),
      description: normalizeMetadataText(raw.description),
    };
    const contentKey = metadata.identifier ?? (await generateContentKey(data));
    let cover: Blob | null = null;
    let coverUrl: string | null = null;
    try {
      cover = await book.getCover();
      if (cover) coverUrl = URL.createObjectURL(cover);
    } catch (error) {
      console.error("Failed to get cover:", error);
      cover = null;
      coverUrl = null;
    }
    return { metadata, contentKey, cover, coverUrl };
  } finally {
    book.destroy();
    void reader.close().catch(() => {});
  }
}
