// Which title, author and cover a share shows: the open book's own, else its
// cloud record's; placeholders shown while a book loads do not count.
import type { BookMetadata } from "../../read-aloud";

export interface ShareCardBook {
  title: string;
  author: string | null;
  coverUrl: string | null;
}

const PLACEHOLDER_TITLES = new Set(["", "Open book", "Untitled Book"]);
const PLACEHOLDER_AUTHORS = new Set(["", "Unknown Author", "Return to reading"]);

const meaningful = (value: unknown, placeholders: Set<string>): string | null =>
  typeof value === "string" && !placeholders.has(value.trim()) ? value.trim() : null;

/** The first meaningful title and author of the open book and its cloud record. */
export function pickShareCardBook(session: BookMetadata | null | undefined, record: Record<string, unknown> | null | undefined): ShareCardBook {
  const cover = record?.cover as { url?: unknown } | null | undefined;
  const recordCover = typeof record?.coverUrl === "string" ? record.coverUrl : typeof cover?.url === "string" ? cover.url : null;
  return {
    title: meaningful(session?.title, PLACEHOLDER_TITLES) ?? meaningful(record?.title, PLACEHOLDER_TITLES) ?? "Untitled",
    author: meaningful(session?.author, PLACEHOLDER_AUTHORS) ?? meaningful(record?.author, PLACEHOLDER_AUTHORS),
    coverUrl: session?.coverUrl || recordCover || null,
  };
}
