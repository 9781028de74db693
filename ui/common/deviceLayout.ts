// Platform class, safe-area insets and the device layout: a vertical system
// bar (a phone held sideways) and the fold of a folding screen. The result is
// one atom plus root classes and custom properties that the stylesheet reads.
// On the Linux desktop the insets are zero and no bar or fold is found, but
// the same code runs.
import { atom, useAtomValue, useSetAtom } from "jotai";
import { flushSync } from "react-dom";
import { useEffect, useState } from "react";
import { getDeviceLayout, onDeviceLayout, type PluginListener } from "../platform";

export interface Insets {
  top: number;
  right: number;
  bottom: number;
  left: number;
}
export type BarEdge = "left" | "right" | null;
export interface Fold {
  x: number;
  width: number;
}
export interface SafeAreaLayout {
  insets: Insets;
  appSafeTop: number;
  viewportWidth: number;
  verticalBarEdge: BarEdge;
  statusColumnBottom: number | null;
  fold: Fold | null;
}

interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}
interface ActiveRect extends Rect {
  active: boolean;
}
export interface NativeLayoutReport {
  width?: number;
  divisions?: ActiveRect[];
  verticalBarEdge?: BarEdge;
  occlusions?: ActiveRect[];
  statusBar?: Rect;
}

export const NO_INSET_PX = 8;
export const STATUS_COLUMN_MIN_PX = 44;
export const STATUS_GAP_PX = 8;
export const VERTICAL_CLASS = "vertical-bars";
export const STATUS_HEIGHT_VAR = "--vertical-status-height";
export const LAYOUT_EASING = "cubic-bezier(0.25, 0.1, 0.25, 1)";
export const SETTLE_TIMEOUT_MS = 450;
export const SETTLE_QUIET_MS = 70;
export const SETTLE_NO_EVENT_MS = 120;

const ZERO: Insets = { top: 0, right: 0, bottom: 0, left: 0 };

export const safeAreaLayoutAtom = atom<SafeAreaLayout>({
  insets: ZERO,
  appSafeTop: 0,
  viewportWidth: typeof window === "undefined" ? 0 : window.innerWidth,
  verticalBarEdge: null,
  statusColumnBottom: null,
  fold: null,
});

/** The platform name bootstrap put on the root element ("web" when none). */
export function platformName(): string {
  if (typeof document === "undefined") return "web";
  return document.documentElement.getAttribute("data-platform") ?? "web";
}

export function isMobilePlatform(): boolean {
  const name = platformName();
  return name === "ios" || name === "android";
}

export function isAndroidPlatform(): boolean {
  return platformName() === "android";
}

function isIosPlatform(): boolean {
  return isMobilePlatform() && !/android/i.test(navigator.userAgent);
}

export function useIsMobilePlatform(): boolean {
  const [mobile, setMobile] = useState(false);
  useEffect(() => setMobile(isMobilePlatform()), []);
  return mobile;
}

export function prefersReducedMotion(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

export function getVerticalBarEdge(insets: Insets, ios: boolean): BarEdge {
  if (!ios || insets.top >= NO_INSET_PX) return null;
  if (insets.right >= STATUS_COLUMN_MIN_PX && insets.left < NO_INSET_PX) return "right";
  if (insets.left >= STATUS_COLUMN_MIN_PX && insets.right < NO_INSET_PX) return "left";
  return null;
}

export function resolveDeviceLayout(
  insets: Insets,
  ios: boolean,
  report: NativeLayoutReport | null | undefined,
): Pick<SafeAreaLayout, "verticalBarEdge" | "statusColumnBottom" | "fold"> {
  const edge: BarEdge = report?.divisions ? (report.verticalBarEdge ?? null) : getVerticalBarEdge(insets, ios);
  let occluding: Rect[] = [];
  if (edge && report?.width) {
    const width = report.width;
    occluding = (report.occlusions ?? []).filter((o) => {
      if (!o.active) return false;
      const centre = o.x + o.width / 2;
      return edge === "right" ? centre > width - insets.right : centre < insets.left;
    });
  }
  let statusColumnBottom: number | null = null;
  if (occluding.length > 0) statusColumnBottom = Math.round(Math.max(...occluding.map((o) => o.y + o.height)));
  else if (edge && report?.statusBar && report.statusBar.height > report.statusBar.width) statusColumnBottom = Math.round(report.statusBar.y + report.statusBar.height);
  const division = (report?.divisions ?? []).find((d) => d.active && d.height > d.width);
  const fold = division ? { x: Math.round(division.x), width: Math.round(division.width) } : null;
  return { verticalBarEdge: edge, statusColumnBottom, fold };
}

function num(text: string): number {
  const n = parseFloat(text);
  return Number.isFinite(n) ? n : 0;
}

function createProbe(): HTMLElement {
  const probe = document.createElement("div");
  probe.setAttribute("aria-hidden", "true");
  probe.style.cssText =
    "position:fixed;top:0;left:0;width:0;height:0;visibility:hidden;pointer-events:none;" +
    "padding-top:env(safe-area-inset-top,0px);padding-right:env(safe-area-inset-right,0px);" +
    "padding-bottom:env(safe-area-inset-bottom,0px);padding-left:env(safe-area-inset-left,0px);" +
    "margin-top:var(--app-safe-top,0px);";
  document.body.appendChild(probe);
  return probe;
}

function readProbe(probe: HTMLElement): { insets: Insets; appSafeTop: number } {
  const s = getComputedStyle(probe);
  return {
    insets: { top: num(s.paddingTop), right: num(s.paddingRight), bottom: num(s.paddingBottom), left: num(s.paddingLeft) },
    appSafeTop: num(s.marginTop),
  };
}

function sameLayout(a: SafeAreaLayout, b: SafeAreaLayout): boolean {
  return (
    a.insets.top === b.insets.top &&
    a.insets.right === b.insets.right &&
    a.insets.bottom === b.insets.bottom &&
    a.insets.left === b.insets.left &&
    a.appSafeTop === b.appSafeTop &&
    a.viewportWidth === b.viewportWidth &&
    a.verticalBarEdge === b.verticalBarEdge &&
    a.statusColumnBottom === b.statusColumnBottom &&
    a.fold?.x === b.fold?.x &&
    a.fold?.width === b.fold?.width
  );
}

function foldChanged(a: Fold | null, b: Fold | null): boolean {
  return a?.x !== b?.x || a?.width !== b?.width;
}

export function useSafeAreaLayout(): SafeAreaLayout {
  return useAtomValue(safeAreaLayoutAtom);
}

export function useTrackSafeAreaLayout(): void {
  const setLayout = useSetAtom(safeAreaLayoutAtom);
  useEffect(() => {
    const root = document.documentElement;
    const probe = createProbe();
    let alive = true;
    let frame = 0;
    let generation = 0;
    let report: NativeLayoutReport | null = null;
    let eventSeen = false;
    let previous: { layout: SafeAreaLayout; width: number; height: number } | null = null;
    let listener: PluginListener | null = null;

    const recompute = () => {
      frame = 0;
      const mine = ++generation;
      const { insets, appSafeTop } = readProbe(probe);
      const device = resolveDeviceLayout(insets, isIosPlatform(), report);
      const next: SafeAreaLayout = { insets, appSafeTop, viewportWidth: window.innerWidth, ...device };
      const apply = () => {
        if (mine !== generation || !alive) return;
        root.classList.toggle(VERTICAL_CLASS, next.verticalBarEdge !== null);
        root.classList.toggle(`${VERTICAL_CLASS}-left`, next.verticalBarEdge === "left");
        root.classList.toggle(`${VERTICAL_CLASS}-right`, next.verticalBarEdge === "right");
        if (next.statusColumnBottom === null) root.style.removeProperty(STATUS_HEIGHT_VAR);
        else root.style.setProperty(STATUS_HEIGHT_VAR, `${next.statusColumnBottom + STATUS_GAP_PX}px`);
        setLayout((prev) => (sameLayout(prev, next) ? prev : next));
      };
      const animate =
        previous !== null &&
        previous.width === window.innerWidth &&
        previous.height === window.innerHeight &&
        foldChanged(previous.layout.fold, next.fold);
      previous = { layout: next, width: window.innerWidth, height: window.innerHeight };
      if (animate) runLayoutTransition(apply);
      else apply();
    };
    const schedule = () => {
      if (frame) cancelAnimationFrame(frame);
      frame = requestAnimationFrame(recompute);
    };

    schedule();
    window.addEventListener("resize", schedule);
    window.addEventListener("orientationchange", schedule);
    window.visualViewport?.addEventListener("resize", schedule);

    if (isIosPlatform()) {
      onDeviceLayout<NativeLayoutReport>((payload) => {
        if (!alive) return;
        eventSeen = true;
        report = payload && Object.keys(payload).length > 0 ? payload : null;
        schedule();
      }).then(
        (l) => {
          if (alive) listener = l;
          else void l.unregister().catch(() => {});
        },
        () => {},
      );
      getDeviceLayout<NativeLayoutReport>().then(
        (result) => {
          if (!alive || eventSeen || !result || Object.keys(result).length === 0) return;
          report = result;
          schedule();
        },
        () => {},
      );
    }

    return () => {
      alive = false;
      window.removeEventListener("resize", schedule);
      window.removeEventListener("orientationchange", schedule);
      window.visualViewport?.removeEventListener("resize", schedule);
      if (frame) cancelAnimationFrame(frame);
      void listener?.unregister().catch(() => {});
      probe.remove();
      root.style.removeProperty(STATUS_HEIGHT_VAR);
    };
  }, [setLayout]);
}

type ViewTransitionDocument = Document & { startViewTransition?: (update: () => Promise<void> | void) => unknown };

/** Applies a layout change inside a view transition, around a reader that has settled. */
export function runLayoutTransition(update: () => void): void {
  const doc = document as ViewTransitionDocument;
  if (typeof doc.startViewTransition !== "function" || prefersReducedMotion() || document.visibilityState !== "visible") {
    update();
    return;
  }
  doc.startViewTransition(async () => {
    const watch = watchReaderSettle();
    flushSync(update);
    await watch.settled();
  });
}

/** Resolves once the reader stops relocating, or after `timeoutMs`. */
export function watchReaderSettle(timeoutMs = SETTLE_TIMEOUT_MS): { settled(): Promise<void> } {
  const view = document.querySelector("foliate-view");
  let relocations = 0;
  let restartQuiet: (() => void) | null = null;
  const onRelocate = () => {
    relocations++;
    restartQuiet?.();
  };
  view?.addEventListener("relocate", onRelocate);
  let promise: Promise<void> | null = null;
  return {
    settled() {
      promise ??= new Promise<void>((resolve) => {
        let quiet: ReturnType<typeof setTimeout> | undefined;
        const finish = () => {
          clearTimeout(cap);
          clearTimeout(quiet);
          restartQuiet = null;
          view?.removeEventListener("relocate", onRelocate);
          resolve();
        };
        const cap = setTimeout(finish, view ? timeoutMs : 0);
        quiet = setTimeout(finish, relocations > 0 ? SETTLE_QUIET_MS : SETTLE_NO_EVENT_MS);
        restartQuiet = () => {
          clearTimeout(quiet);
          quiet = setTimeout(finish, SETTLE_QUIET_MS);
        };
      });
      return promise;
    },
  };
}
