// Which book the side-panel apps are about: the open book's metadata
// identifier (the chat is keyed by it) and its cloud record id.
import { useAtomValue } from "jotai";
import { useVoiceHost } from "../voice/host";

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

function identifierOf(view: unknown): string | null {
  const id = (view as { book?: { metadata?: { identifier?: unknown } } } | null)?.book?.metadata?.identifier;
  if (typeof id === "string" && id !== "") return id;
  const value = (id as { value?: unknown } | null)?.value;
  return typeof value === "string" && value !== "" ? value : null;
}

/** The chat's book identifier: the view's metadata identifier, else the current book id. */
export function useChatBookId(): string | null {
  const host = useVoiceHost();
  const view = useAtomValue(host.viewAtom);
  const bookId = useAtomValue(host.currentBookIdAtom);
  return identifierOf(view) ?? bookId ?? null;
}

/** The current book id when it names a cloud record, else null. */
export function useCloudBookId(): string | null {
  const host = useVoiceHost();
  const bookId = useAtomValue(host.currentBookIdAtom);
  return bookId && UUID.test(bookId) ? bookId : null;
}

/** A position that came from another user: only an EPUB CFI of sane length is followed. */
export function isFollowableCfi(value: unknown): value is string {
  return typeof value === "string" && value.length <= 4096 && /^epubcfi\([^\u0000-\u001f]*\)$/.test(value);
}
