// The reading companion: a small animated pet over the reader page whose
// height shows how much of the chapter is left. Drag it sideways; a tap
// opens its card.
import { useAtom } from "jotai";
import { useEffect, useId, useLayoutEffect, useRef, useState, type RefObject } from "react";
import type { AnimationItem, LottiePlayer } from "lottie-web";
import { readingBuddySettingsAtom, useBackButtonClose } from "../../common";
import type { FoliateView } from "../foliateView";
import {
  COMPANION_ANIMATION_FILES,
  MOBILE_BOTTOM_CLEARANCE,
  MOBILE_READER_HEADER_HEIGHT,
  TAP_MAX_DURATION_MS,
  TAP_MAX_MOVE_PX,
  companionOwnsPoint,
  companionSize,
  companionType,
  getReadingBuddyChapterProgress,
  getReadingBuddyTop,
  getReadingBuddyVerticalTrack,
  horizontalRange,
  popoverPlacement,
  type CompanionLane,
  type CompanionType,
} from "./companionMath";
import "./companion.css";

const animationCache = new Map<CompanionType, Promise<unknown>>();

// The player is a third of the page's script and only the companion uses
// it, so it loads with the first animation rather than with the page.
let lottiePlayer: LottiePlayer | null = null;
let lottieLoading: Promise<LottiePlayer> | null = null;
function loadLottie(): Promise<LottiePlayer> {
  lottieLoading ??= import("lottie-web").then((m) => (lottiePlayer = m.default));
  lottieLoading.catch(() => (lottieLoading = null));
  return lottieLoading;
}

export function useCompanionAnimation(type: CompanionType | null): unknown | null {
  const [data, setData] = useState<unknown | null>(null);
  useEffect(() => {
    setData(null);
    if (!type) return;
    let alive = true;
    let pending = animationCache.get(type);
    if (!pending) {
      const json = fetch(COMPANION_ANIMATION_FILES[type]).then((r) => {
        if (!r.ok) throw new Error(`${r.status} ${r.statusText}`);
        return r.json();
      });
      pending = Promise.all([json, loadLottie()]).then(([d]) => d as unknown);
      pending.catch(() => animationCache.delete(type));
      animationCache.set(type, pending);
    }
    pending.then(
      (d) => alive && setData(d),
      (error) => console.error(`Failed to load ${type} animation:`, error),
    );
    return () => {
      alive = false;
    };
  }, [type]);
  return data;
}

/** The animation itself: loops, pixelated, scaled around its centre. */
export function CompanionAnimation({ type, className }: { type: CompanionType; className?: string }) {
  const data = useCompanionAnimation(type);
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    // Data comes only after the player has loaded.
    if (!data || !ref.current || !lottiePlayer) return;
    let anim: AnimationItem | null = null;
    anim = lottiePlayer.loadAnimation({ container: ref.current, renderer: "svg", loop: true, autoplay: true, animationData: data });
    return () => anim?.destroy();
  }, [data]);
  return <div ref={ref} className={className ?? "companion__animation"} data-loaded={data ? "true" : undefined} />;
}

/** The element's inner size, followed through its resizes and the visual viewport's. */
export function useAreaSize(ref: RefObject<HTMLElement | null>) {
  const [size, setSize] = useState({ width: 0, height: 0 });
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => setSize({ width: el.clientWidth, height: el.clientHeight });
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    window.visualViewport?.addEventListener("resize", measure);
    return () => {
      observer.disconnect();
      window.visualViewport?.removeEventListener("resize", measure);
    };
  }, [ref]);
  return size;
}

interface Props {
  containerRef: RefObject<HTMLElement | null>;
  currentLocation: string | null;
  foliateView: FoliateView | null;
  /** The lane the reader keeps free of text for the companion (companionLane), if any. */
  lane?: CompanionLane | null;
}

export function ReadingBuddy({ containerRef, currentLocation, foliateView, lane = null }: Props) {
  const [settings, setSettings] = useAtom(readingBuddySettingsAtom);
  const type = companionType(settings.companionType);
  const size = companionSize(type);
  const area = useAreaSize(containerRef);
  const narrow = typeof window !== "undefined" && window.innerWidth < 1024;
  const bottomClearance = narrow ? MOBILE_BOTTOM_CLEARANCE : 0;
  const topClearance = narrow ? MOBILE_READER_HEADER_HEIGHT : 0;
  const [lo, hi] = horizontalRange(area.width, size, { left: 0, right: 0 });
  const [dragX, setDragX] = useState<number | null>(null);
  const x = Math.min(hi, Math.max(lo, dragX ?? lane?.x ?? settings.horizontalPosition ?? 10));
  const [open, setOpen] = useState(false);
  const lastToggle = useRef(0);
  const gesture = useRef<{ id: number; x0: number; y0: number; t0: number; start: number; dragged: boolean } | null>(null);
  const releasedAt = useRef(0);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const cardId = useId();
  useBackButtonClose(open, () => setOpen(false));

  let fractions: number[] | null = null;
  try {
    fractions = foliateView?.getSectionFractions?.() ?? null;
  } catch {
    fractions = null;
  }
  const location = currentLocation !== null ? foliateView?.lastLocation : null;
  const progress = getReadingBuddyChapterProgress(location, fractions);
  const track = getReadingBuddyVerticalTrack({ containerHeight: area.height, companionSize: size, topClearance, bottomClearance });
  const top = getReadingBuddyTop({ progress: location && foliateView ? progress.progress : null, track });
  const scope = progress.usesChapterProgress ? "chapter" : "book";

  const toggle = () => {
    lastToggle.current = Date.now();
    setOpen((v) => !v);
  };

  // The gesture reads the latest place and bounds through this ref, since
  // its listeners are set up once.
  const place = useRef({ x, lo, hi });
  place.current = { x, lo, hi };

  // Presses, moves and releases are watched on the whole page in the capture
  // phase: the book's frames and the reader's own tap handling would
  // otherwise see them too. Those that begin on the companion are handled
  // here and go no further.
  useEffect(() => {
    const owns = (clientX: number, clientY: number) =>
      companionOwnsPoint(buttonRef.current, clientX, clientY, (px, py) => document.elementFromPoint(px, py));
    const stop = (e: Event) => {
      e.preventDefault();
      e.stopPropagation();
    };
    const onDown = (e: PointerEvent) => {
      if (!owns(e.clientX, e.clientY)) return;
      if (e.pointerType === "mouse" && e.button !== 0) return;
      stop(e);
      buttonRef.current?.setPointerCapture?.(e.pointerId);
      gesture.current = { id: e.pointerId, x0: e.clientX, y0: e.clientY, t0: Date.now(), start: place.current.x, dragged: false };
      document.body.style.userSelect = "none";
      document.body.style.cursor = "grabbing";
    };
    const onMove = (e: PointerEvent) => {
      const g = gesture.current;
      if (!g || g.id !== e.pointerId) return;
      stop(e);
      const { lo: min, hi: max } = place.current;
      const dx = e.clientX - g.x0;
      const dy = e.clientY - g.y0;
      if (Math.abs(dx) > TAP_MAX_MOVE_PX || Math.abs(dy) > TAP_MAX_MOVE_PX) g.dragged = true;
      setDragX(Math.min(max, Math.max(min, g.start + dx)));
    };
    const onUp = (e: PointerEvent) => {
      const g = gesture.current;
      if (!g || g.id !== e.pointerId) return;
      stop(e);
      gesture.current = null;
      document.body.style.userSelect = "";
      document.body.style.cursor = "";
      const { lo: min, hi: max } = place.current;
      const dx = e.clientX - g.x0;
      const dy = e.clientY - g.y0;
      const position = Math.round(Math.min(max, Math.max(min, g.start + dx)));
      setSettings((s) => ({ ...s, horizontalPosition: position }));
      setDragX(null);
      releasedAt.current = Date.now();
      if (e.type === "pointerup" && !g.dragged && Date.now() - g.t0 <= TAP_MAX_DURATION_MS && Math.abs(dx) <= TAP_MAX_MOVE_PX && Math.abs(dy) <= TAP_MAX_MOVE_PX) toggle();
    };
    // Touches that begin on the companion: their pointer twins do the work.
    const touchesOnCompanion = new Set<number>();
    const onTouch = (e: TouchEvent) => {
      let ours = false;
      for (const t of Array.from(e.changedTouches)) {
        if (e.type === "touchstart" && owns(t.clientX, t.clientY)) touchesOnCompanion.add(t.identifier);
        if (touchesOnCompanion.has(t.identifier)) ours = true;
        if (e.type === "touchend" || e.type === "touchcancel") touchesOnCompanion.delete(t.identifier);
      }
      if (ours) stop(e);
    };
    const pointer: [string, (e: PointerEvent) => void][] = [
      ["pointerdown", onDown],
      ["pointermove", onMove],
      ["pointerup", onUp],
      ["pointercancel", onUp],
    ];
    const touch = ["touchstart", "touchmove", "touchend", "touchcancel"];
    const options = { capture: true, passive: false };
    for (const [name, handler] of pointer) window.addEventListener(name, handler as EventListener, options);
    for (const name of touch) window.addEventListener(name, onTouch as EventListener, options);
    return () => {
      for (const [name, handler] of pointer) window.removeEventListener(name, handler as EventListener, options);
      for (const name of touch) window.removeEventListener(name, onTouch as EventListener, options);
    };
  }, [setSettings]);

  const onClick = () => {
    // The click that follows a pointer release: the release already decided.
    // A keyboard or assistive click has none. (A touch's click is prevented
    // and never comes, so this is a time window, not a flag.)
    if (Date.now() - releasedAt.current < 500) return;
    if (Date.now() - lastToggle.current < 350) return;
    toggle();
  };

  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        setOpen(false);
        buttonRef.current?.focus();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [open]);

  const reduced = typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
  const card = popoverPlacement({ x, top, size, areaWidth: area.width, areaHeight: area.height });
  const percent = progress.remainingPercent;

  return (
    <div className="companion" data-type={type} style={{ left: x, top, width: size, height: size, transition: reduced ? "none" : "top 300ms ease-out" }}>
      <button
        ref={buttonRef}
        type="button"
        className="companion__button"
        aria-haspopup="dialog"
        aria-expanded={open}
        aria-controls={open ? cardId : undefined}
        aria-label={`Show ${scope} progress, ${Math.round(progress.progress * 100)}% complete`}
        onClick={onClick}
        onContextMenu={(e) => {
          e.preventDefault();
          setOpen(true);
        }}
        onKeyDown={(e) => {
          if (e.key === "Enter" || e.key === " ") {
            e.preventDefault();
            setOpen(true);
          }
        }}
      >
        <CompanionAnimation type={type} />
      </button>
      {open && (
        <div
          id={cardId}
          role="dialog"
          className="companion__card"
          data-above={card.above || undefined}
          aria-label={`${scope === "chapter" ? "Chapter remaining" : "Book remaining"}: ${percent}% left`}
          style={{ width: card.width, left: card.left, top: card.top }}
        >
          <span className="companion__arrow" style={{ left: card.arrow }} aria-hidden />
          <button type="button" className="companion__close" aria-label="Close chapter progress" onClick={() => setOpen(false)}>
            ×
          </button>
          <div className="companion__summary">
            <div className="companion__gauge" aria-hidden>
              <div className="companion__gauge-fill" style={{ height: `${percent}%` }} />
            </div>
            <div>
              <div className="companion__percent">
                {percent}
                <sup>%</sup>
              </div>
              <div className="companion__label">Remaining</div>
              <div className="companion__scope">in this {scope}</div>
            </div>
          </div>
          <div role="group" aria-label="Choose pet" className="companion__pets">
            {(["cat", "dog"] as const).map((pet) => (
              <button key={pet} type="button" aria-pressed={type === pet} onClick={() => setSettings((s) => ({ ...s, companionType: pet }))}>
                {pet === "cat" ? "Cat" : "Dog"}
              </button>
            ))}
          </div>
          <button type="button" className="companion__hide" onClick={() => setSettings((s) => ({ ...s, showReadingBuddy: false }))}>
            Hide pet
          </button>
        </div>
      )}
    </div>
  );
}
