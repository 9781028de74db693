// What the reader and the share dialog hand each other: the reader records
// the last text selection; setting a share session opens the share dialog and
// clearing it closes the dialog.
import { atom } from "jotai";

export interface TextSelection {
  bookId: string;
  text: string;
  cfi: string;
}

export interface ReactionClipSession {
  quote: string;
  title: string;
  author: string | null;
  coverUrl: string | null;
  cfi: string;
  /** The resolved theme was dark when the session opened. */
  dark: boolean;
}

export const lastTextSelectionAtom = atom<TextSelection | null>(null);
export const reactionClipSessionAtom = atom<ReactionClipSession | null>(null);
