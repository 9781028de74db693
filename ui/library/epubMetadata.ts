// Reading an EPUB's metadata and cover with foliate-js and its zip reader,
// both loaded on first use so the start page stays small, through the
// archive that refuses books beyond the limits (BookRefusedError).
//
//   const parsed = await parseEpubMetadata(bytes);
//   const checked = await parseEpubMetadata(bytes, { checkDocuments: true, thumbnail: true });   // import
//   ... URL.revokeObjectURL(parsed.coverUrl) when done with the cover.
import { checkBookDocuments, openEpubArchive, openEpubBook } from "../common";
import { generateContentKey, normalizeAuthor, normalizeMetadataText } from "./contentKey";
import { makeCoverThumbnail } from "./coverThumbnail";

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

export interface ParseOptions {
  /** Read every document and image once, refusing the book for any beyond a limit (import). */
  checkDocuments?: boolean;
  /** Give the cover as the small image the library keeps and draws (makeCoverThumbnail). */
  thumbnail?: boolean;
}

export async function parseEpubMetadata(bytes: Uint8Array | ArrayBuffer, { checkDocuments = false, thumbnail = false }: ParseOptions = {}): Promise<ParsedBook> {
  const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  const archive = await openEpubArchive(data);
  let book: Awaited<ReturnType<typeof openEpubBook>> | null = null;
  try {
    book = await openEpubBook(archive);
    // Every chapter once, before the book is kept: one over a limit would
    // otherwise stop the reader when it is opened.
    if (checkDocuments) await checkBookDocuments(archive, book);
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
      if (cover && thumbnail) cover = await makeCoverThumbnail(cover);
      if (cover) coverUrl = URL.createObjectURL(cover);
    } catch (error) {
      console.error("Failed to get cover:", error);
      cover = null;
      coverUrl = null;
    }
    return { metadata, contentKey, cover, coverUrl };
  } finally {
    book?.destroy();
    archive.close();
  }
}
