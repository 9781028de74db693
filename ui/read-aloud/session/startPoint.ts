// Where reading starts in the section on screen, and the reader's view as the
// read-aloud client sees it (foliate-js's View: its renderer's shown
// documents, its book's sections, its last location).
import { userSelectionRange } from "./follow";
import {
  blockStartOffsets,
  findSentenceIndexAtOrAfter,
  findSentenceIndexContaining,
  findSentenceRanges,
  getTextOffsetWithinRange,
  segmentTextSentences,
  type SourceRange,
  type SourceSentence,
} from "./segmentation";

interface ShownContent {
  index: number;
  doc: Document;
}

interface ReaderRenderer {
  getContents(): ShownContent[];
  scrollToAnchor?(anchor: Range | Element, select?: boolean): unknown;
  scrolled?: boolean;
  start?: number;
  size?: number;
  page?: number;
  pages?: number;
}

export interface ReaderSection {
  linear?: string;
  createDocument?: () => Promise<Document>;
}

export interface ReaderLocation {
  cfi?: string | null;
  range?: Range | null;
}

export interface ReaderView extends EventTarget {
  renderer?: ReaderRenderer | null;
  book?: { sections?: ReaderSection[]; metadata?: unknown } | null;
  lastLocation?: ReaderLocation | null;
  goTo(target: number | string | { index: number }): Promise<unknown>;
  deselect?(): void;
}

export function asReaderView(x: unknown): ReaderView | null {
  const v = x as ReaderView | null;
  return v && typeof v === "object" && typeof v.goTo === "function" && typeof v.addEventListener === "function" ? v : null;
}

export function shownContents(view: ReaderView | null): ShownContent[] {
  try {
    return view?.renderer?.getContents?.() ?? [];
  } catch {
    return [];
  }
}

export function bodyRange(doc: Document): Range | null {
  if (!doc.body) return null;
  const range = doc.createRange();
  range.selectNodeContents(doc.body);
  return range;
}

export function rangeDocument(range: Range | null | undefined): Document | null {
  if (!range) return null;
  const node = range.startContainer;
  return node.ownerDocument ?? (node as Document);
}

/**
 * True while a paginated reader stands on one of the blank pages that frame a
 * section: it is turning to the next or previous section, and its location is
 * not yet the page it will show.
 */
export function isBetweenSections(view: ReaderView | null): boolean {
  const r = view?.renderer;
  if (!r || r.scrolled) return false;
  const { page, pages } = r;
  if (typeof page !== "number" || typeof pages !== "number" || !Number.isFinite(page) || !Number.isFinite(pages) || pages <= 2) return false;
  return page <= 0 || page >= pages - 1;
}

export function isRangeShown(view: ReaderView | null, range: Range | null | undefined): boolean {
  const doc = rangeDocument(range);
  return !!doc && shownContents(view).some((c) => c.doc === doc);
}

/** The source sentences of a section document's whole body. */
export function sectionSentences(doc: Document, sectionIndex: number): SourceSentence[] {
  const body = bodyRange(doc);
  if (!body) return [];
  return findSentenceRanges(segmentTextSentences(body.toString(), blockStartOffsets(body)), body, sectionIndex);
}

export interface StartPoint {
  sentences: SourceSentence[];
  texts: string[];
  sectionIndex: number;
  startIndex: number;
  selectionUsed: boolean;
}

export function findStartPoint(
  view: ReaderView | null,
  visibleRange: Range | null,
  { allowSelection, fromBeginning, sectionIndex }: { allowSelection: boolean; fromBeginning: boolean; sectionIndex?: number },
): StartPoint | null {
  const contents = shownContents(view);
  const visibleDoc = rangeDocument(visibleRange);
  const content =
    (sectionIndex !== undefined ? contents.find((c) => c.index === sectionIndex) : contents.find((c) => c.doc === visibleDoc)) ??
    (sectionIndex === undefined ? contents[0] : undefined);
  if (!content) return null;
  const body = bodyRange(content.doc);
  if (!body) return null;
  const text = body.toString();
  const sentences = findSentenceRanges(segmentTextSentences(text, blockStartOffsets(body)), body, content.index);
  if (sentences.length === 0) return null;
  let startIndex = 0;
  let selectionUsed = false;
  const selection = allowSelection ? userSelectionRange(content.doc) : null;
  const selectionOffset = selection ? getTextOffsetWithinRange(body, selection.startContainer, selection.startOffset) : null;
  if (selection && selectionOffset !== null) {
    startIndex = findSentenceIndexContaining(sentences, selectionOffset);
    const s = sentences[startIndex];
    const from = Math.max(selectionOffset, s.startOffset);
    const rest = text.slice(from, s.endOffset);
    const trimmed = rest.trim();
    if (trimmed.length > 1) {
      const startOffset = from + (rest.length - rest.trimStart().length);
      let range = s.range;
      try {
        range = s.range?.cloneRange() ?? null;
        range?.setStart(selection.startContainer, selection.startOffset);
      } catch {
        range = s.range;
      }
      sentences[startIndex] = { ...s, text: trimmed, startOffset, range };
    }
    selectionUsed = true;
  } else if (!fromBeginning && visibleRange) {
    const offset = getTextOffsetWithinRange(body, visibleRange.startContainer, visibleRange.startOffset) ?? 0;
    startIndex = findSentenceIndexAtOrAfter(sentences, offset);
  }
  return { sentences, texts: sentences.map((s) => s.text), sectionIndex: content.index, startIndex, selectionUsed };
}

/** The reader's location range as offsets in its section's body text. */
export function viewSourceRange(view: ReaderView | null, range: Range | null | undefined): SourceRange | null {
  if (!range) return null;
  const doc = rangeDocument(range);
  const content = shownContents(view).find((c) => c.doc === doc);
  const body = content && bodyRange(content.doc);
  if (!content || !body) return null;
  const start = getTextOffsetWithinRange(body, range.startContainer, range.startOffset);
  const end = getTextOffsetWithinRange(body, range.endContainer, range.endOffset);
  if (start === null || end === null) return null;
  return { sectionIndex: content.index, startOffset: start, endOffset: end };
}
