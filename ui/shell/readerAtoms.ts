// Reader atoms that the top bar reads: the last relocation (progress and the
// section label) and the narrow reader's chrome and sheet. The reader owns
// and writes them.
import { atom } from "jotai";

export interface RelocateDetail {
  cfi?: string;
  fraction?: number;
  tocItem?: { href?: string; label?: string } | null;
  [key: string]: unknown;
}

export const lastLocationAtom = atom<RelocateDetail | null>(null);
export const readingProgressAtom = atom((get) => {
  const f = get(lastLocationAtom)?.fraction;
  return typeof f === "number" && Number.isFinite(f) ? f : 0;
});

export const mobileReaderChromeVisibleAtom = atom(true);
export const mobileReaderMenuOpenAtom = atom(false);
export const mobileReaderMenuViewAtom = atom<"root" | "tts" | "appearance">("root");
