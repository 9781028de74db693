// Following the voice: where the sentence being read lies relative to the
// page shown, whether a location change is the session's own page turn or the
// user's, and which selection is the user's own rather than the highlight.
import { isSpokenSentenceSelection } from "../../reader";
import type { SourceRange } from "./segmentation";

type TtsReadingRelation = "before" | "after" | "visible";
export type TtsReadingAway = "before" | "after";

const TTS_FOLLOW_SCROLL_MS = 900;

/** Phone, scrolled flow: scroll the spoken sentence up once its bottom passes 80 % of the viewport. */
export function getTtsFollowScrollPlan({
  anchorBottom,
  scrollOffset,
  viewportSize,
}: {
  anchorBottom: number;
  scrollOffset: number;
  viewportSize: number;
}): { distance: number; durationMs: number } | null {
  if (!Number.isFinite(anchorBottom) || !Number.isFinite(scrollOffset) || !Number.isFinite(viewportSize) || viewportSize <= 0) return null;
  const position = anchorBottom - scrollOffset;
  if (position <= 0.8 * viewportSize) return null;
  const distance = Math.max(0, position - 0.65 * viewportSize);
  if (distance < 1) return null;
  return { distance, durationMs: TTS_FOLLOW_SCROLL_MS };
}

export function smoothstep(p: number): number {
  const x = Math.min(1, Math.max(0, p));
  return x * x * (3 - 2 * x);
}

export function isTtsTargetVisible({ rect, viewportWidth, viewportHeight }: { rect: DOMRectReadOnly | { top: number; left: number; bottom: number; right: number }; viewportWidth: number; viewportHeight: number }): boolean {
  return rect.bottom > 0 && rect.right > 0 && rect.top < viewportHeight && rect.left < viewportWidth;
}

export function doTtsRangesOverlap(a: Range, b: Range): boolean {
  try {
    const docA = a.startContainer.ownerDocument ?? a.startContainer;
    const docB = b.startContainer.ownerDocument ?? b.startContainer;
    if (docA !== docB) return false;
    // a ends after b starts, and a starts before b ends.
    return a.compareBoundaryPoints(Range.START_TO_END, b) > 0 && a.compareBoundaryPoints(Range.END_TO_START, b) < 0;
  } catch {
    return false;
  }
}

type TtsLocationChangeAction = "continue" | "ignore" | "stop" | "none";

export function getTtsLocationChangeAction({
  shouldContinue,
  isAutoNavigating,
  continuedPageCfi,
  currentCfi,
  hasActivePlayback,
}: {
  shouldContinue: boolean;
  isAutoNavigating: boolean;
  continuedPageCfi: string | null;
  currentCfi: string | null;
  hasActivePlayback: boolean;
}): TtsLocationChangeAction {
  if (shouldContinue && isAutoNavigating) return "continue";
  if (continuedPageCfi !== null && currentCfi === continuedPageCfi) return "ignore";
  if (hasActivePlayback && !isAutoNavigating) return "stop";
  return "none";
}

export function getTtsReadingRelation(a: SourceRange, view: SourceRange): TtsReadingRelation {
  if (a.sectionIndex < view.sectionIndex) return "before";
  if (a.sectionIndex > view.sectionIndex) return "after";
  if (a.endOffset <= view.startOffset) return "before";
  if (a.startOffset >= view.endOffset) return "after";
  return "visible";
}

type TtsFollowDecision = { kind: "following" } | { kind: "returned" } | { kind: "away"; relation: TtsReadingAway };

export function decideTtsReadingFollow({
  followPaused,
  anchor,
  reading,
  view,
  settling,
}: {
  followPaused: boolean;
  anchor: SourceRange | null;
  reading: SourceRange;
  view: SourceRange;
  settling: boolean;
}): TtsFollowDecision {
  if (!followPaused && (settling || !anchor || getTtsReadingRelation(anchor, view) === "visible")) return { kind: "following" };
  const relation = getTtsReadingRelation(reading, view);
  return relation === "visible" ? { kind: "returned" } : { kind: "away", relation };
}

/** A user's selection: not collapsed, with text, and not the spoken-sentence highlight. */
export function userSelectionRange(doc: Document): Range | null {
  const selection = doc.getSelection?.() ?? null;
  if (!selection || selection.rangeCount === 0 || selection.isCollapsed) return null;
  if (!selection.toString().trim()) return null;
  if (isSpokenSentenceSelection(doc, selection)) return null;
  return selection.getRangeAt(0);
}
