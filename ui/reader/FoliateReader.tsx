// The host of the e-book view: opens the book of the open-book store, goes to
// the saved position, reports relocations and keeps the reading place when
// the layout changes.
import { useAtomValue, useSetAtom, useStore } from "jotai";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { LoadingSpinner, isSidebarResizingAtom, openEpubArchive, openEpubBook, uiSettings, type EpubArchive, type EpubBook } from "../common";
import { wrapSvgSections } from "./svgSections";
import { foliateViewAtom, openBookData } from "./readerState";
import { Overlayer } from "foliate-js/overlayer.js";
import { defineFoliateView, type FoliateView } from "./foliateView";
import { bookDocumentPolicy, fontServiceOrigins, guardBookDocuments } from "./bookPolicy";
import { bookTocAtom, currentSectionIndexAtom, lastLocationAtom, visibleTextAtom, type RelocateDetail } from "./readerAtoms";

export const READER_LAYOUT_SETTLE_MS = 1_000;
export const RELAYOUT_FADE_MS = 280;
export const OPEN_FAILURE_TEXT = "This book couldn't be opened. Go back to your library and try importing it again.";

export interface FoliateReaderProps {
  openBookKey: string;
  flow?: "paginated" | "scrolled";
  margin?: string;
  gap?: string;
  maxInlineSize?: string;
  location?: string | number | null;
  themeCss?: string;
  onLocationChanged?: (cfi: string) => void;
  onLoad?: (doc: Document, index: number) => void;
  onViewReady?: (view: FoliateView) => void;
  onViewClosed?: (view: FoliateView) => void;
  onDrawAnnotation?: (detail: unknown) => void;
}

type Layout = { flow: string; margin: string; gap: string; "max-inline-size": string; "max-column-count": string };

function applyLayout(view: FoliateView, layout: Layout): boolean {
  let changed = false;
  for (const target of [view, view.renderer].filter(Boolean) as HTMLElement[]) {
    for (const [name, value] of Object.entries(layout)) {
      if (target.getAttribute(name) !== value) {
        target.setAttribute(name, value);
        changed = true;
      }
    }
  }
  return changed;
}

/** A saved position worth restoring: a CFI text other than "0". */
export function restorableLocation(location: unknown): string | null {
  return typeof location === "string" && location !== "" && location !== "0" ? location : null;
}

const prefersReducedMotion = () => typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
const LAYOUT_EASING = "cubic-bezier(0.22, 1, 0.36, 1)";

export function FoliateReader(props: FoliateReaderProps) {
  const {
    openBookKey,
    flow = "paginated",
    margin = "48px",
    gap = "7%",
    maxInlineSize = "720px",
    location,
    themeCss,
  } = props;
  const store = useStore();
  const setView = useSetAtom(foliateViewAtom);
  const containerRef = useRef<HTMLDivElement>(null);
  const viewRef = useRef<FoliateView | null>(null);
  const [state, setState] = useState<{ key: string; status: "opening" | "ready" | "failed" }>({ key: openBookKey, status: "opening" });
  const callbacks = useRef(props);
  callbacks.current = props;
  const layout: Layout = { flow, margin, gap, "max-inline-size": maxInlineSize, "max-column-count": "2" };
  const layoutRef = useRef(layout);
  layoutRef.current = layout;
  const cssRef = useRef(themeCss);
  cssRef.current = themeCss;
  const lastCssSet = useRef<string | null>(null);
  // The position the reader page passes when an open starts.
  const openLocation = useRef(location);
  const lastRelocation = useRef<string | null>(null);
  const settled = useRef<{ cfi: string | null; unsettledAt: number }>({ cfi: null, unsettledAt: -Infinity });
  const pendingRestore = useRef<string | null>(null);
  // CFIs this host reported lately: the page hands them back as `location`,
  // possibly after the view moved on, and they must not pull it back.
  const reported = useRef<string[]>([]);

  const setStyles = (view: FoliateView) => {
    const css = cssRef.current ?? "";
    if (lastCssSet.current === css) return;
    lastCssSet.current = css;
    view.renderer?.setStyles?.(css);
  };

  // Opening and closing. A layout effect, so that an unmounting reader closes
  // the view while its frame is still in the document: closed after the
  // frame is gone, the view can no longer let go of the section document it
  // watches for size changes, and its observer fails on the missing document.
  useLayoutEffect(() => {
    let closed = false;
    const container = containerRef.current!;
    setState({ key: openBookKey, status: "opening" });
    openLocation.current = location;
    let view: FoliateView | null = null;
    let archive: EpubArchive | null = null;
    let book: EpubBook | null = null;
    let refused = false;

    const onRelocate = (e: Event) => {
      const detail = (e as CustomEvent<RelocateDetail>).detail ?? {};
      if (detail.cfi && Date.now() - settled.current.unsettledAt > READER_LAYOUT_SETTLE_MS) settled.current.cfi = detail.cfi;
      if (detail.cfi) {
        const text = `${detail.cfi}|${detail.fraction}`;
        if (text === lastRelocation.current) return;
        lastRelocation.current = text;
      }
      const visible = detail.range?.toString?.() ?? "";
      store.set(visibleTextAtom, visible === "" ? undefined : visible);
      store.set(currentSectionIndexAtom, detail.section?.current ?? 0);
      store.set(lastLocationAtom, detail);
      if (detail.cfi) {
        reported.current.push(detail.cfi);
        if (reported.current.length > 32) reported.current.shift();
        callbacks.current.onLocationChanged?.(detail.cfi);
      }
    };
    const onLoad = (e: Event) => {
      const { doc, index } = (e as CustomEvent<{ doc: Document; index: number }>).detail;
      callbacks.current.onLoad?.(doc, index);
    };
    const onDraw = (e: Event) => {
      const detail = (e as CustomEvent<{ draw: (fn: unknown, options: unknown) => void; annotation: { color?: string } }>).detail;
      if (detail?.annotation?.color) detail.draw(Overlayer.underline, { color: detail.annotation.color, width: 3 });
      callbacks.current.onDrawAnnotation?.(detail);
    };

    const open = async () => {
      await defineFoliateView();
      if (closed) return;
      view = document.createElement("foliate-view") as FoliateView;
      viewRef.current = view;
      applyLayout(view, layoutRef.current);
      view.style.display = "block";
      view.style.width = "100%";
      view.style.height = "100%";
      container.append(view);
      view.addEventListener("relocate", onRelocate);
      view.addEventListener("load", onLoad);
      view.addEventListener("draw-annotation", onDraw);
      const bytes = openBookData(openBookKey);
      if (!bytes) {
        console.error("Failed to open book: missing book bytes");
        setState({ key: openBookKey, status: "failed" });
        return;
      }
      try {
        // Through the archive that refuses what no real book holds: a book
        // kept before those limits existed cannot stop the page either.
        // foliate-js shows a section it could not load as an empty page:
        // a refused one fails the whole book, with its reason on the console.
        // An image too large to draw is left out and the rest reads on.
        archive = await openEpubArchive(bytes, {
          oversizedImages: "leave out",
          onRefused: (error) => {
            if (closed || refused) return;
            refused = true;
            console.error("Failed to open book:", error);
            setState({ key: openBookKey, status: "failed" });
          },
        });
        book = await openEpubBook(archive);
        // The SVG pages are wrapped first, so that the policy lands in the page that is shown.
        wrapSvgSections(book);
        guardBookDocuments(book, bookDocumentPolicy(fontServiceOrigins(uiSettings().fontStylesheetBase)));
        if (closed) {
          // The clean-up ran while the book was being read.
          book.destroy();
          archive.close();
          return;
        }
        await view.open(book);
        if (closed) return;
        applyLayout(view, layoutRef.current);
        callbacks.current.onViewReady?.(view);
        lastCssSet.current = null;
        setStyles(view);
        const saved = restorableLocation(openLocation.current);
        if (saved) {
          try {
            const resolved = view.resolveNavigation(saved);
            if (!resolved || !Number.isInteger(resolved.index) || resolved.index < 0 || resolved.index >= view.book.sections.length) {
              throw new Error(`no section for ${saved}`);
            }
            await view.init({ lastLocation: saved });
            if (!view.lastLocation) throw new Error(`nothing shown at ${saved}`);
          } catch (error) {
            console.warn("Could not restore saved reading position:", error);
            await view.init({ showTextStart: true });
          }
        } else {
          await view.init({ showTextStart: true });
        }
        if (closed || refused) return;
        store.set(bookTocAtom, Array.isArray(view.book.toc) ? view.book.toc : []);
        setView(view);
        setState({ key: openBookKey, status: "ready" });
      } catch (error) {
        if (closed || refused) return;
        console.error("Failed to open book:", error);
        setState({ key: openBookKey, status: "failed" });
      }
    };
    void open();

    return () => {
      closed = true;
      if (view) {
        view.removeEventListener("relocate", onRelocate);
        view.removeEventListener("load", onLoad);
        view.removeEventListener("draw-annotation", onDraw);
        try {
          view.close();
        } catch {
          // a half-opened book has nothing to close
        }
        view.remove();
        callbacks.current.onViewClosed?.(view);
      }
      book?.destroy();
      archive?.close();
      viewRef.current = null;
      setView(null);
      store.set(bookTocAtom, []);
      store.set(lastLocationAtom, null);
      lastRelocation.current = null;
      reported.current = [];
      settled.current = { cfi: null, unsettledAt: -Infinity };
      pendingRestore.current = null;
      container.style.transition = "none";
      container.style.opacity = "1";
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [openBookKey]);

  const ready = state.key === openBookKey && state.status === "ready";

  // The size observer: any size change after the first report unsettles the layout.
  useEffect(() => {
    const container = containerRef.current!;
    let first = true;
    const observer = new ResizeObserver(() => {
      if (first) {
        first = false;
        return;
      }
      settled.current.unsettledAt = Date.now();
    });
    observer.observe(container);
    return () => observer.disconnect();
  }, []);

  // Layout attributes, keeping the reading place across a change of flow.
  useLayoutEffect(() => {
    const view = viewRef.current;
    const container = containerRef.current;
    if (!view || !container || !view.renderer) return;
    const flowChanges = view.renderer.getAttribute("flow") !== layout.flow;
    if (flowChanges) {
      pendingRestore.current = settled.current.cfi ?? view.lastLocation?.cfi ?? null;
      settled.current.unsettledAt = Date.now();
      container.style.transition = "none";
      container.style.opacity = "0";
    }
    if (!applyLayout(view, layout)) return;
    const target = pendingRestore.current;
    const reduced = prefersReducedMotion();
    const show = () => {
      container.style.transition = reduced ? "none" : `opacity ${RELAYOUT_FADE_MS}ms ${LAYOUT_EASING}`;
      container.style.opacity = "1";
    };
    if (!target) {
      show();
      return;
    }
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        if (viewRef.current !== view) return;
        Promise.resolve(view.goTo(target))
          .catch(() => undefined)
          .finally(() => {
            if (pendingRestore.current === target) pendingRestore.current = null;
            show();
          });
      }),
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [ready, layout.flow, layout.margin, layout.gap, layout["max-inline-size"]]);

  // The style sheet, whenever it changes.
  useEffect(() => {
    if (ready && viewRef.current) setStyles(viewRef.current);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [ready, themeCss]);

  // A new location from outside (the table of contents, a shared room).
  useEffect(() => {
    const view = viewRef.current;
    const target = restorableLocation(location);
    if (!ready || !view || !target) return;
    if (view.lastLocation?.cfi !== target && !reported.current.includes(target)) void view.goTo(target);
  }, [ready, location]);

  // While a sidebar is dragged the view keeps its pixel width and stays out
  // of the pointer's way, so the book is paginated once, when the drag ends.
  const sidebarResizing = useAtomValue(isSidebarResizingAtom);
  useLayoutEffect(() => {
    const view = viewRef.current;
    if (!view || !sidebarResizing) return;
    view.style.width = `${view.getBoundingClientRect().width}px`;
    view.style.pointerEvents = "none";
    return () => {
      view.style.width = "100%";
      view.style.pointerEvents = "";
    };
  }, [sidebarResizing, ready]);

  const failed = state.key === openBookKey && state.status === "failed";
  return (
    <div className="foliate-reader" data-state={failed ? "failed" : ready ? "ready" : "opening"}>
      <div ref={containerRef} className="foliate-reader__view" />
      {!ready && !failed && (
        <div className="foliate-reader__status">
          <LoadingSpinner />
        </div>
      )}
      {failed && (
        <div className="foliate-reader__status" role="alert">
          {OPEN_FAILURE_TEXT}
        </div>
      )}
    </div>
  );
}
