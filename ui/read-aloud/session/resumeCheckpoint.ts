// Where reading stopped in each book, kept across restarts: the sentence is
// named by its section, its place in the section and its text, so a book
// whose text changed since starts from the page rather than a wrong sentence.
import type { createStore } from "jotai";
import { currentBookIdAtom } from "../../reader";
import type { SourceSentence } from "./segmentation";
import { ttsResumeCheckpointsAtom, type TtsResumeCheckpoint } from "../voices/settings";

type Store = ReturnType<typeof createStore>;

/** The open book's checkpoint; every call reads the book open now. */
export class ResumeCheckpoint {
  constructor(private readonly store: Store) {}

  private bookId(): string | null {
    return this.store.get(currentBookIdAtom);
  }

  current(): TtsResumeCheckpoint | undefined {
    const id = this.bookId();
    return id ? this.store.get(ttsResumeCheckpointsAtom)[id] : undefined;
  }

  drop(): void {
    const id = this.bookId();
    if (!id) return;
    const all = this.store.get(ttsResumeCheckpointsAtom);
    if (!(id in all)) return;
    const next = { ...all };
    delete next[id];
    this.store.set(ttsResumeCheckpointsAtom, next);
  }

  save(s: SourceSentence): void {
    const id = this.bookId();
    if (!id) return;
    const all = this.store.get(ttsResumeCheckpointsAtom);
    const c = all[id];
    if (c && c.sectionIndex === s.sectionIndex && c.sentenceIndex === s.sectionSentenceIndex && c.sentenceText === s.text) return;
    this.store.set(ttsResumeCheckpointsAtom, { ...all, [id]: { sectionIndex: s.sectionIndex, sentenceIndex: s.sectionSentenceIndex, sentenceText: s.text } });
  }

  /** Where the checkpoint sentence stands in `sentences` (its section's), when its text still matches. */
  indexIn(sentences: readonly SourceSentence[]): number | null {
    const checkpoint = this.current();
    if (!checkpoint || sentences.length === 0) return null;
    const i = Math.min(Math.max(0, Math.trunc(checkpoint.sentenceIndex) || 0), sentences.length - 1);
    return sentences[i]?.text === checkpoint.sentenceText ? i : null;
  }
}
