// Touch and click rules of the reader on phones and narrow windows: taps in
// the side thirds turn pages, the middle toggles the chrome, horizontal swipes
// turn pages; scrolling, selecting and links are never mistaken for either.
export const TAP_MAX_MOVE_PX = 12;
export const TAP_MAX_DURATION_MS = 360;
export const HORIZONTAL_SWIPE_MIN_PX = 64;
export const HORIZONTAL_RATIO = 1.35;
export const VERTICAL_RATIO = 1.15;
export const DIRECTION_MIN_MOVE_PX = 8;
export const MOBILE_SCROLL_SETTLE_MS = 350;
export const TOUCH_SELECTION_SETTLE_MS = 400;
const CLICK_SUPPRESS_MS = 350;

export type TapZone = "prev" | "middle" | "next";
export type GestureKind = "tap" | "swipe-back" | "swipe-forward" | "other";

export interface GestureHandlers {
  hasSelection: () => boolean;
  isInteractiveTarget: (element: Element | null) => boolean;
  isAnnotationAt: (x: number, y: number) => boolean;
  isScrollSettling: () => boolean;
  shouldSuppressClick: () => boolean;
  suppressSyntheticClick: () => void;
  suppressTaps: (ms: number) => void;
  getSectionIndex: () => number;
  onTapZone: (x: number) => void;
  onSwipe: (direction: -1 | 1) => void;
  now?: () => number;
  /** The rules apply only while this says so (phones and narrow windows). */
  enabled?: () => boolean;
}

/** Which way a movement counts, once it is large enough to say. */
export function gestureDirection(dx: number, dy: number): "horizontal" | "vertical" | null {
  if (Math.abs(dx) < DIRECTION_MIN_MOVE_PX && Math.abs(dy) < DIRECTION_MIN_MOVE_PX) return null;
  if (Math.abs(dx) > HORIZONTAL_RATIO * Math.abs(dy)) return "horizontal";
  if (Math.abs(dy) > VERTICAL_RATIO * Math.abs(dx)) return "vertical";
  return null;
}

/** Classifies a finished touch by its movement; a tap's duration is judged by the caller. */
export function classifyGesture(dx: number, dy: number): GestureKind {
  if (Math.abs(dx) < TAP_MAX_MOVE_PX && Math.abs(dy) < TAP_MAX_MOVE_PX) return "tap";
  if (Math.abs(dx) > HORIZONTAL_SWIPE_MIN_PX && Math.abs(dx) > HORIZONTAL_RATIO * Math.abs(dy)) return dx > 0 ? "swipe-back" : "swipe-forward";
  return "other";
}

export function getReaderTapZone({ clientX, frameLeft, readerLeft, readerWidth }: { clientX: number; frameLeft: number; readerLeft: number; readerWidth: number }): TapZone {
  const x = frameLeft + clientX - readerLeft;
  if (x < readerWidth / 3) return "prev";
  if (x > (readerWidth * 2) / 3) return "next";
  return "middle";
}

const INTERACTIVE = "a[href], button, input, textarea, select, summary, label, audio, video, [role='button'], [role='link'], [contenteditable=''], [contenteditable='true']";

export function isInteractiveElement(element: Element | null): boolean {
  return !!element && typeof element.closest === "function" && element.closest(INTERACTIVE) !== null;
}

interface TouchPoint {
  clientX: number;
  clientY: number;
}
type TouchLike = Event & { touches?: ArrayLike<TouchPoint>; changedTouches?: ArrayLike<TouchPoint> };

/** Binds the gesture rules to a section document or the view; gives the unbind function. */
export function bindReaderGestures(target: EventTarget, h: GestureHandlers): () => void {
  const now = h.now ?? (() => Date.now());
  const on = h.enabled ?? (() => true);
  let start: { x: number; y: number; t: number; settling: boolean; section: number; direction: "horizontal" | "vertical" | null } | null = null;

  const onStart = (e: Event) => {
    if (!on()) return;
    const touches = (e as TouchLike).touches;
    if (!touches || touches.length !== 1) {
      start = null;
      return;
    }
    const settling = h.isScrollSettling();
    start = { x: touches[0].clientX, y: touches[0].clientY, t: now(), settling, section: h.getSectionIndex(), direction: null };
    if (settling) h.suppressSyntheticClick();
  };
  const onMove = (e: Event) => {
    if (!on()) return;
    if (!start) return;
    const touch = (e as TouchLike).touches?.[0];
    if (!touch) return;
    if (start.direction === null) start.direction = gestureDirection(touch.clientX - start.x, touch.clientY - start.y);
    if (start.direction === "horizontal" && !h.hasSelection()) {
      h.suppressSyntheticClick();
      if (e.cancelable) e.preventDefault();
    }
  };
  const onEnd = (e: Event) => {
    if (!on()) return;
    const s = start;
    start = null;
    if (!s) return;
    const touch = (e as TouchLike).changedTouches?.[0];
    if (!touch) return;
    const dx = touch.clientX - s.x;
    const dy = touch.clientY - s.y;
    const duration = now() - s.t;
    const kind = classifyGesture(dx, dy);
    if (kind === "tap") {
      if (s.settling || h.isScrollSettling()) {
        h.suppressSyntheticClick();
        if (e.cancelable) e.preventDefault();
      } else if (duration > TAP_MAX_DURATION_MS || h.hasSelection()) {
        h.suppressSyntheticClick();
      } else if (!h.isInteractiveTarget(e.target as Element | null) && !h.isAnnotationAt(touch.clientX, touch.clientY)) {
        h.suppressSyntheticClick();
        h.onTapZone(touch.clientX);
        if (e.cancelable) e.preventDefault();
      }
    } else if ((kind === "swipe-back" || kind === "swipe-forward") && !h.hasSelection()) {
      h.suppressTaps(CLICK_SUPPRESS_MS);
      h.suppressSyntheticClick();
      if (e.cancelable) e.preventDefault();
      if (h.getSectionIndex() === s.section) h.onSwipe(kind === "swipe-back" ? -1 : 1);
    }
  };
  const onClick = (e: Event) => {
    if (!on()) return;
    if (h.shouldSuppressClick()) {
      e.preventDefault();
      e.stopPropagation();
      return;
    }
    const m = e as MouseEvent;
    if (h.hasSelection() || h.isInteractiveTarget(e.target as Element | null) || h.isAnnotationAt(m.clientX, m.clientY) || h.isScrollSettling()) return;
    e.preventDefault();
    e.stopPropagation();
    h.onTapZone(m.clientX);
  };

  const passive = { passive: true } as AddEventListenerOptions;
  const active = { passive: false } as AddEventListenerOptions;
  target.addEventListener("touchstart", onStart, passive);
  target.addEventListener("touchmove", onMove, active);
  target.addEventListener("touchend", onEnd, active);
  target.addEventListener("click", onClick, true);
  return () => {
    target.removeEventListener("touchstart", onStart, passive);
    target.removeEventListener("touchmove", onMove, active);
    target.removeEventListener("touchend", onEnd, active);
    target.removeEventListener("click", onClick, true);
  };
}

/** Suppression clocks of one reader page: taps after scrolls and swipes, clicks after handled touches. */
export function createSuppression(now: () => number = () => Date.now()) {
  let lastScroll = -Infinity;
  let tapsUntil = -Infinity;
  let clicksUntil = -Infinity;
  return {
    noteScroll() {
      lastScroll = now();
      tapsUntil = Math.max(tapsUntil, now() + MOBILE_SCROLL_SETTLE_MS);
    },
    isScrollSettling: () => now() - lastScroll < MOBILE_SCROLL_SETTLE_MS || now() < tapsUntil,
    suppressTaps(ms: number) {
      tapsUntil = Math.max(tapsUntil, now() + ms);
    },
    tapsSuppressed: () => now() < tapsUntil,
    suppressSyntheticClick() {
      clicksUntil = now() + CLICK_SUPPRESS_MS;
    },
    shouldSuppressClick: () => now() < clicksUntil,
  };
}
