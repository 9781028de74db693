// The highlight is the reader's own text selection; the selection menu and
// the start point must not take it for the user's.
const spokenSelections = new WeakMap<Document, Range>();

export function markSpokenSentenceSelection(doc: Document, range: Range): void {
  spokenSelections.set(doc, range);
}

export function isSpokenSentenceSelection(doc: Document, selection: Selection | null): boolean {
  const registered = spokenSelections.get(doc);
  if (!registered || !selection || selection.rangeCount !== 1 || selection.isCollapsed) return false;
  const range = selection.getRangeAt(0);
  try {
    if (
      range.toString() === registered.toString() &&
      range.compareBoundaryPoints(Range.START_TO_END, registered) > 0 &&
      range.compareBoundaryPoints(Range.END_TO_START, registered) < 0
    ) {
      return true;
    }
  } catch {
    // fall through: a range of another document is the user's
  }
  spokenSelections.delete(doc);
  return false;
}
