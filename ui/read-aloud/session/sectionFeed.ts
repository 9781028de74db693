// Reading on past the page: a session starts with the sentences of the shown
// section, and the feed opens the book's next sections as the voice nears
// the end of what is loaded, so playback runs through the book without the
// reader turning a page. Non-linear sections are skipped; a section that
// cannot be opened, takes too long or holds no text ends reading after the
// loaded sentences with a message, rather than skipping part of the book.
//
// One feed lives with its driver and loads one section at a time; a load
// that finishes after its session ended adds nothing.
import type { createStore } from "jotai";
import type { TtsSessionCoordinator } from "./coordinator";
import type { SourceSentence } from "./segmentation";
import { ttsTotalSentencesAtom } from "../voices/settings";
import { sectionSentences, shownContents, type ReaderSection, type ReaderView } from "./startPoint";

type Store = ReturnType<typeof createStore>;

const SECTION_DOCUMENT_TIMEOUT_MS = 15_000;
/** Sentences left before the end of the source when the next section is loaded at once. */
const TTS_WARM_SENTENCE_COUNT = 6;
const SECTION_UNREADABLE = "Reading stopped: the next part of the book could not be opened.";
const SECTION_TIMED_OUT = "Reading stopped: the next part of the book took too long to open.";
const SECTION_WITHOUT_TEXT = "Reading stopped: the next part of the book has no text.";

/** What the feed needs of its driver. */
interface SectionFeedHost {
  readonly store: Store;
  readonly coordinator: TtsSessionCoordinator;
  view(): ReaderView | null;
  /** The section the reader shows, as far as the session knows. */
  mountedSection(): number | null;
  /** The sentences as the session's voice reads them. */
  prepare(sentences: readonly SourceSentence[]): SourceSentence[];
}

/** Opens a section's document, or says why reading cannot go on into it. */
async function openSection(section: ReaderSection | undefined): Promise<{ doc: Document } | { failure: string }> {
  if (!section?.createDocument) return { failure: SECTION_UNREADABLE };
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<"timeout">((resolve) => {
    timer = setTimeout(() => resolve("timeout"), SECTION_DOCUMENT_TIMEOUT_MS);
  });
  try {
    const doc = await Promise.race([Promise.resolve().then(() => section.createDocument!()), timeout]);
    if (doc === "timeout") return { failure: SECTION_TIMED_OUT };
    return doc?.body ? { doc } : { failure: SECTION_WITHOUT_TEXT };
  } catch {
    return { failure: SECTION_UNREADABLE };
  } finally {
    clearTimeout(timer);
  }
}

export class SectionFeed {
  private lastLoaded: number | null = null;
  private loading: Promise<void> | null = null;
  private stoppedBecause: string | null = null;

  constructor(private readonly host: SectionFeedHost) {}

  /** Why reading ends after the loaded sentences although the book goes on (a section that could not be loaded). */
  get stopReason(): string | null {
    return this.stoppedBecause;
  }

  /** A session starts with the sentences of `sectionIndex`. */
  begin(sectionIndex: number): void {
    this.lastLoaded = sectionIndex;
    this.stoppedBecause = null;
  }

  /** The session ended. */
  reset(): void {
    this.loading = null;
    this.stoppedBecause = null;
  }

  /** Loads the next section with text into the source; a call during a load shares it. */
  loadNext = (): Promise<void> => {
    this.loading ??= this.loadSections().finally(() => {
      this.loading = null;
    });
    return this.loading;
  };

  /** Appends a section the reader shows ahead of the loaded ones; answers the ordinal of its first sentence. */
  appendShown(sectionIndex: number, prepared: readonly SourceSentence[]): number {
    const { coordinator } = this.host;
    const first = coordinator.appendSource(prepared);
    this.lastLoaded = Math.max(this.lastLoaded ?? -1, sectionIndex);
    this.host.store.set(ttsTotalSentencesAtom, coordinator.sourceLength);
    return first;
  }

  private async loadSections(): Promise<void> {
    const { host } = this;
    const { coordinator } = host;
    const session = coordinator.sessionId;
    if (session === null || this.stoppedBecause !== null) return;
    const view = host.view();
    const sections = view?.book?.sections ?? [];
    let base = this.lastLoaded ?? host.mountedSection() ?? shownContents(view)[0]?.index ?? -1;
    for (;;) {
      let next = base + 1;
      while (next < sections.length && sections[next]?.linear === "no") next += 1;
      if (next >= sections.length) {
        coordinator.markEndOfBook();
        return;
      }
      const loaded = await openSection(sections[next]);
      if (coordinator.sessionId !== session) return;
      if ("failure" in loaded) {
        // Reading ends with what is loaded rather than skipping part of the book.
        this.stoppedBecause = loaded.failure;
        coordinator.markEndOfBook();
        return;
      }
      const prepared = host.prepare(sectionSentences(loaded.doc, next));
      this.lastLoaded = next;
      base = next;
      if (prepared.length === 0) continue;
      coordinator.appendSource(prepared);
      host.store.set(ttsTotalSentencesAtom, coordinator.sourceLength);
      if (coordinator.scheduler !== null) coordinator.requestRenderPump();
      if (coordinator.cursor + TTS_WARM_SENTENCE_COUNT >= coordinator.sourceLength) queueMicrotask(() => void this.loadNext());
      return;
    }
  }
}
