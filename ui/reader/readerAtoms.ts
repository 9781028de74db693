// Reader atoms that follow the open book. The view itself, the open book id,
// the reader's visibility and the table-of-contents switch live in
// readerState.ts, shared with the root view.
import { atom } from "jotai";

/** One table-of-contents entry as the e-book view reports it. */
export interface TocEntry {
  label?: string;
  href?: string;
  subitems?: TocEntry[] | null;
}

/** The detail of a relocation: cfi, fraction, section and the rest. */
export interface RelocateDetail {
  cfi?: string;
  fraction?: number;
  section?: { current?: number; total?: number };
  range?: Range;
  tocItem?: { href?: string; label?: string } | null;
  [key: string]: unknown;
}

export const visibleTextAtom = atom<string | undefined>(undefined);
export const currentSectionIndexAtom = atom(0);
export const lastLocationAtom = atom<RelocateDetail | null>(null);
export const bookTocAtom = atom<TocEntry[]>([]);
export const readingProgressAtom = atom((get) => {
  const f = get(lastLocationAtom)?.fraction;
  return typeof f === "number" && Number.isFinite(f) ? f : 0;
});

// The mobile reader chrome.
export const mobileReaderChromeVisibleAtom = atom(true);
export const mobileReaderMenuOpenAtom = atom(false);
export const mobileReaderMenuViewAtom = atom<"root" | "tts" | "appearance">("root");

export type SelectionSource = "drag" | "touch" | "contextmenu";
export interface SelectionMenuState {
  x: number;
  y: number;
  text: string;
  cfi: string;
  bookId: string;
  source: SelectionSource;
  selectionTop?: number;
}
export const selectionMenuAtom = atom<SelectionMenuState | null>(null);

/** Title, author and cover of the open book as the reader page reported them. */
export const openBookMetadataAtom = atom<{ title: string; author: string; coverUrl: string | null } | null>(null);
