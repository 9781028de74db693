// Where the reading companion stands: its height follows the progress through
// the current chapter; its card is kept inside the reader area.
export type CompanionType = "cat" | "dog";

export const COMPANION_SCALE: Record<CompanionType, number> = { cat: 1, dog: 1.6 };
export const COMPANION_ANIMATION_FILES: Record<CompanionType, string> = {
  cat: "/assets/lottie/8bit-cat.json",
  dog: "/assets/lottie/happy-dog.json",
};
export const COMPANION_SIZE = 96;
export const DEFAULT_TOP_POSITION = 100;
export const MOBILE_READER_HEADER_HEIGHT = 48;
export const MOBILE_BOTTOM_CLEARANCE = 88;
export const SIDE_BARS_EDGE_GAP = 8;
export const TAP_MAX_MOVE_PX = 10;
export const TAP_MAX_DURATION_MS = 450;
export const POPOVER_MAX_WIDTH = 224;
export const POPOVER_ESTIMATED_HEIGHT = 214;
export const POPOVER_MARGIN = 12;

export const companionType = (value: unknown): CompanionType => (value === "dog" ? "dog" : "cat");
export const companionSize = (type: CompanionType) => COMPANION_SIZE * COMPANION_SCALE[type];

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export interface ChapterProgress {
  progress: number;
  remaining: number;
  remainingPercent: number;
  usesChapterProgress: boolean;
}

export function getReadingBuddyChapterProgress(location: { fraction?: unknown; section?: { current?: unknown } } | null | undefined, fractions: number[] | null | undefined): ChapterProgress {
  const raw = Number(location?.fraction);
  const f = Number.isFinite(raw) ? clamp(raw, 0, 1) : 0;
  let progress = f;
  let usesChapterProgress = false;
  const i = Math.trunc(Number(location?.section?.current));
  if (fractions && Number.isFinite(i) && i >= 0) {
    const start = fractions[i];
    const end = fractions[i + 1];
    if (Number.isFinite(start) && Number.isFinite(end) && end > start) {
      progress = clamp((f - start) / (end - start), 0, 1);
      usesChapterProgress = true;
    }
  }
  const remaining = clamp(1 - progress, 0, 1);
  return { progress, remaining, remainingPercent: Math.round(remaining * 100), usesChapterProgress };
}

export interface VerticalTrack {
  top: number;
  bottom: number;
}

export function getReadingBuddyVerticalTrack({ containerHeight, companionSize, topClearance, bottomClearance }: { containerHeight: number; companionSize: number; topClearance: number; bottomClearance: number }): VerticalTrack {
  const v = Math.max(0, containerHeight - bottomClearance - companionSize);
  const top = clamp(topClearance, 0, v);
  return { top, bottom: Math.max(top, v) };
}

export function getReadingBuddyTop({ progress, track }: { progress: number | null; track: VerticalTrack }): number {
  if (progress === null) return clamp(DEFAULT_TOP_POSITION, track.top, track.bottom);
  return track.top + progress * (track.bottom - track.top);
}

/** Space the companion keeps from the edge of its lane and from the text. */
export const COMPANION_LANE_GAP = 8;
/** The widest a column of text grows in the reader (the e-book view's max-inline-size). */
export const READER_MAX_INLINE_SIZE = 720;

export interface CompanionLane {
  side: "left" | "right";
  /** Room the reader gives up beside the text, in px from that edge of the area. */
  width: number;
  /** Where the companion stands, from the area's left edge. */
  x: number;
}

/**
 * Keeps the companion clear of the text column. The text is at most one or
 * two columns of READER_MAX_INLINE_SIZE, centred; when the margin beside
 * that cannot hold the companion where it stands, the text moves aside as
 * far as the companion stands from the edge of its side (the side of the
 * area its middle is on), by at most a third of the area, and the companion
 * stays within that lane. Null: it stands clear as it is.
 */
export function companionLane({ areaWidth, areaHeight, scrolled, size, position }: { areaWidth: number; areaHeight: number; scrolled: boolean; size: number; position: number }): CompanionLane | null {
  if (areaWidth <= 0) return null;
  const columns = scrolled || areaHeight > areaWidth ? 1 : 2;
  const margin = (areaWidth - columns * READER_MAX_INLINE_SIZE) / 2;
  const left = position + size / 2 <= areaWidth / 2;
  // Distance from the companion to the edge of its side.
  const fromEdge = Math.max(0, left ? position : areaWidth - position - size);
  if (margin >= fromEdge + size + COMPANION_LANE_GAP) return null;
  const inLane = Math.min(fromEdge, Math.max(0, areaWidth / 3 - size - COMPANION_LANE_GAP));
  const width = inLane + size + COMPANION_LANE_GAP;
  return { side: left ? "left" : "right", width, x: left ? inLane : areaWidth - inLane - size };
}

export function horizontalRange(areaWidth: number, size: number, insets: { left: number; right: number }): [number, number] {
  const lo = insets.left;
  return [lo, Math.max(lo, areaWidth - insets.right - size)];
}

/** The card's box relative to the companion at (x, top) in an area of the given size. */
export function popoverPlacement({ x, top, size, areaWidth, areaHeight }: { x: number; top: number; size: number; areaWidth: number; areaHeight: number }) {
  const width = Math.min(POPOVER_MAX_WIDTH, Math.max(188, areaWidth - 24));
  const left = clamp(size / 2 - width / 2, POPOVER_MARGIN - x, areaWidth - x - width - POPOVER_MARGIN);
  const above = top > POPOVER_ESTIMATED_HEIGHT + POPOVER_MARGIN;
  const preferred = above ? -(POPOVER_ESTIMATED_HEIGHT + POPOVER_MARGIN) : size + POPOVER_MARGIN;
  const cardTop = clamp(preferred, POPOVER_MARGIN - top, areaHeight - top - POPOVER_ESTIMATED_HEIGHT - POPOVER_MARGIN);
  const arrow = clamp(size / 2 - left - 8, 24, width - 36);
  return { width, left, top: cardTop, arrow, above };
}

/** True when the topmost element at the point belongs to the companion. */
export function companionOwnsPoint(element: Element | null, x: number, y: number, elementAtPoint: (x: number, y: number) => Element | null): boolean {
  if (!element) return false;
  const r = element.getBoundingClientRect();
  if (x < r.left || x > r.right || y < r.top || y > r.bottom) return false;
  const hit = elementAtPoint(x, y);
  return !!hit && (hit === element || element.contains(hit));
}
