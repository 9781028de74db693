// The reader page: the e-book view with the user's typography, colours and
// wallpaper, page-turn buttons, keys and gestures, the selection tracking,
// the table of contents on narrow windows and the reading companion.
import { useAtom, useAtomValue, useSetAtom, useStore } from "jotai";
import { useCallback, useEffect, useMemo, useRef, useState, type ComponentType } from "react";
import { FiChevronLeft, FiChevronRight, FiList, FiType } from "react-icons/fi";
import { readerVisibleAtom, showTocPanelAtom } from "./readerState";
import { readerToastsReachAtom, resolvedThemeAtom, selectedTabAtom, wallpaperAtom, readingBuddySettingsAtom, useWindowWidth } from "../common";
import { FoliateReader } from "./FoliateReader";
import { JumpToLeaderButton, SessionBookPrompt, useParticipantCursors, useVoiceFocalPoint } from "../connected";
import { flattenDropCaps } from "./dropCaps";
import { getPlatform } from "../platform";
import type { FoliateView } from "./foliateView";
import { loadFontCSS } from "./fonts";
import { CODE_FONT_FAMILY, markCodeFaces } from "./codeFace";
import { markKeepTogether } from "./keepTogether";
import { createPageTurner } from "./pageTurns";
import { bindReaderGestures, createSuppression, getReaderTapZone, isInteractiveElement } from "./gestures";
import { readerLayout } from "./layout";
import { findCoverThumbnail, makeCoverThumbnail, normalizeAuthor, normalizeMetadataText } from "../library";
import { mobileReaderChromeVisibleAtom, mobileReaderMenuOpenAtom, mobileReaderMenuViewAtom, openBookMetadataAtom } from "./readerAtoms";
import { isSpokenSentenceSelection } from "./spokenSelection";
import { reactionClipSessionAtom } from "./shareState";
import { ReadingBuddy, useAreaSize } from "./companion/ReadingBuddy";
import { companionLane, companionSize, companionType } from "./companion/companionMath";
import { attachPageKeys, attachSectionKeys, forwardEscape } from "./sectionKeys";
import { useSelectionHighlight } from "./selectionTracking";
import { READING_HIGHLIGHT, generateFoliateCSS } from "./themeCss";
import { TocPanel } from "./TocPanel";
import { effectiveFontAtom, effectiveFontColorAtom, fontSizeAtom, lineHeightAtom, selectedFontAtom } from "./typography";
import "./reader.css";

/** A page arrow's lane: the 40 px button 8 px from the edge, and 8 px to the text (reader.css). */
export const PAGE_ARROW_LANE_PX = 56;
/** Space kept between the toasts and the last line of text. */
const TOAST_CLEARANCE_PX = 4;

/** The read-aloud buttons the page shows on narrow windows; the shell hands them in. */
export interface ReaderReadAloudControls {
  PlayButton: ComponentType<{ variant: "ghost" }>;
  ReturnToReadingButton: ComponentType<{ variant: "pill"; scrolled?: boolean; className?: string }>;
}

export interface MainContentProps {
  location: string | number;
  onLocationChange: (location: string | number) => void;
  bookKey: string;
  onMetadataChange: (metadata: { contentKey?: string; title?: string; author?: string; coverUrl?: string | null; starterBook?: boolean }) => void;
  readAloud: ReaderReadAloudControls;
}

export function MainContent({ location, onLocationChange, bookKey, onMetadataChange, readAloud }: MainContentProps) {
  const { PlayButton: TtsPlayButton, ReturnToReadingButton: TtsReturnToReadingButton } = readAloud;
  const store = useStore();
  const width = useWindowWidth();
  const layout = readerLayout({ viewportWidth: width, barEdge: null, foldWidth: null, insets: { top: 0, right: 0, bottom: 0, left: 0 }, mobilePlatform: false });
  const [view, setView] = useState<FoliateView | null>(null);
  const readerVisible = useAtomValue(readerVisibleAtom);
  const wallpaper = useAtomValue(wallpaperAtom);
  const theme = useAtomValue(resolvedThemeAtom);
  const buddy = useAtomValue(readingBuddySettingsAtom);
  const fontSize = useAtomValue(fontSizeAtom);
  const lineHeight = useAtomValue(lineHeightAtom);
  const family = useAtomValue(effectiveFontAtom);
  const familyLoaded = useAtomValue(selectedFontAtom.loadedAtom);
  const color = useAtomValue(effectiveFontColorAtom);
  const [showToc, setShowToc] = useAtom(showTocPanelAtom);
  const [chromeVisible, setChrome] = useAtom(mobileReaderChromeVisibleAtom);
  const [menuOpen, setMenuOpen] = useAtom(mobileReaderMenuOpenAtom);
  const setMenuView = useSetAtom(mobileReaderMenuViewAtom);
  const sharing = useAtomValue(reactionClipSessionAtom) !== null;
  const setMetadata = useSetAtom(openBookMetadataAtom);
  const areaRef = useRef<HTMLDivElement>(null);
  const [fontCss, setFontCss] = useState<string | null>(null);
  const [codeFontCss, setCodeFontCss] = useState<string | null>(null);
  const [currentCfi, setCurrentCfi] = useState<string | null>(null);
  // Reading together: the leader's focal position, the follower's jump, the others' marks.
  useVoiceFocalPoint();
  useParticipantCursors();

  // Web fonts: the previous sheet stays when the new one cannot be had.
  useEffect(() => {
    let alive = true;
    if (!familyLoaded) return;
    if (!family) {
      setFontCss(null);
      return;
    }
    void loadFontCSS(family).then((css) => {
      if (alive && css !== null) setFontCss(css);
    });
    return () => {
      alive = false;
    };
  }, [family, familyLoaded]);

  // The face of code, whatever the reading family.
  useEffect(() => {
    let alive = true;
    void loadFontCSS(CODE_FONT_FAMILY).then((css) => {
      if (alive) setCodeFontCss(css);
    });
    return () => {
      alive = false;
    };
  }, []);

  const themeCss = useMemo(() => {
    const sheets = family === CODE_FONT_FAMILY ? [fontCss] : [fontCss, codeFontCss];
    return generateFoliateCSS(
      { fontSize, lineHeight, fontFamily: family, fontColor: color, skipBackground: wallpaper !== null, highlightColor: READING_HIGHLIGHT[theme] },
      sheets.filter((css) => css !== null).join("\n") || null,
    );
  }, [fontSize, lineHeight, family, color, wallpaper, theme, fontCss, codeFontCss]);

  // The chrome shows again for every new book; a shown reader gets a resize
  // so the view measures itself after being hidden.
  useEffect(() => setChrome(true), [bookKey, setChrome]);
  useEffect(() => {
    if (!readerVisible) return;
    const id = requestAnimationFrame(() => window.dispatchEvent(new Event("resize")));
    return () => cancelAnimationFrame(id);
  }, [readerVisible, bookKey]);

  // Metadata and cover of the open book.
  useEffect(() => {
    if (!view) return;
    let alive = true;
    let coverUrl: string | null = null;
    const meta = view.book.metadata ?? {};
    const base = { title: normalizeMetadataText(meta.title) ?? "Open book", author: normalizeAuthor(meta.author) ?? "Unknown Author" };
    onMetadataChange({ ...base, coverUrl: null });
    setMetadata({ ...base, coverUrl: null });
    // The thumbnail the library made of it; a book it does not hold (a cloud
    // copy read from elsewhere) gets one made now, never the original drawn.
    const identifier = normalizeMetadataText(meta.identifier);
    const kept = identifier ? findCoverThumbnail(identifier) : null;
    Promise.resolve(kept ?? Promise.resolve(view.book.getCover?.()).then((cover) => (cover ? makeCoverThumbnail(cover) : null)))
      .then((blob) => {
        if (!alive || !blob) return;
        coverUrl = URL.createObjectURL(blob);
        onMetadataChange({ ...base, coverUrl });
        setMetadata({ ...base, coverUrl });
      })
      .catch((error) => console.warn("Failed to load open book cover:", error));
    return () => {
      alive = false;
      if (coverUrl) URL.revokeObjectURL(coverUrl);
      setMetadata(null);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [view]);

  // Keys on the page while the reader is shown: the hidden book behind
  // another tab keeps its page (and so its saved position).
  const viewRef = useRef<FoliateView | null>(null);
  viewRef.current = view;
  // Every way of turning a page goes through one turner per view.
  const turner = useMemo(() => createPageTurner((direction) => (direction < 0 ? view?.prev() : view?.next())), [view]);
  useEffect(() => () => turner.cancel(), [turner]);
  const turnerRef = useRef(turner);
  turnerRef.current = turner;
  const prevPage = useCallback(() => turnerRef.current.turn(-1), []);
  const nextPage = useCallback(() => turnerRef.current.turn(1), []);
  useEffect(() => {
    if (!readerVisible) return;
    return attachPageKeys(window, { prev: prevPage, next: nextPage });
  }, [readerVisible, prevPage, nextPage]);

  // Gestures: one suppression clock per reader page.
  const suppression = useMemo(() => createSuppression(), []);
  const mobileRef = useRef(layout.mobile);
  mobileRef.current = layout.mobile;
  const onTapZone = useCallback(
    (doc: Document | null) => (x: number) => {
      if (suppression.tapsSuppressed()) return;
      const area = areaRef.current?.getBoundingClientRect();
      if (!area) return;
      const frameLeft = doc?.defaultView?.frameElement?.getBoundingClientRect().left ?? 0;
      const zone = getReaderTapZone({ clientX: x, frameLeft: doc ? frameLeft : 0, readerLeft: area.left, readerWidth: area.width });
      if (zone === "prev") prevPage();
      else if (zone === "next") nextPage();
      else setChrome((v) => !v);
    },
    [suppression, setChrome, prevPage, nextPage],
  );
  const gestureHandlers = useCallback(
    (doc: Document | null) => ({
      enabled: () => mobileRef.current,
      hasSelection: () => {
        const sel = doc?.defaultView?.getSelection() ?? null;
        return !!sel && !sel.isCollapsed && sel.toString().trim() !== "" && !(doc && isSpokenSentenceSelection(doc, sel));
      },
      isInteractiveTarget: isInteractiveElement,
      isAnnotationAt: (x: number, y: number) => {
        const content = viewRef.current?.renderer?.getContents?.().find((c) => c.doc === doc);
        return (content?.overlayer?.hitTest?.({ x, y })?.length ?? 0) > 0;
      },
      isScrollSettling: suppression.isScrollSettling,
      shouldSuppressClick: suppression.shouldSuppressClick,
      suppressSyntheticClick: suppression.suppressSyntheticClick,
      suppressTaps: suppression.suppressTaps,
      getSectionIndex: () => viewRef.current?.renderer?.getContents?.()[0]?.index ?? 0,
      onTapZone: onTapZone(doc),
      onSwipe: (direction: -1 | 1) => (direction < 0 ? prevPage() : nextPage()),
    }),
    [suppression, onTapZone, prevPage, nextPage],
  );
  const sectionUnbinds = useRef(new Map<Document, () => void>());
  const androidRef = useRef(false);
  useEffect(() => {
    getPlatform().then(
      (p) => void (androidRef.current = p === "android"),
      () => undefined,
    );
  }, []);
  const onLoad = useCallback(
    (doc: Document) => {
      if (androidRef.current) flattenDropCaps(doc);
      markCodeFaces(doc);
      markKeepTogether(doc);
      sectionUnbinds.current.get(doc)?.();
      const shown = () => store.get(readerVisibleAtom);
      const unbindKeys = attachSectionKeys(doc, {
        prev: () => void (shown() && prevPage()),
        next: () => void (shown() && nextPage()),
        openSettings: () => {
          store.set(selectedTabAtom, "settings");
          store.set(readerVisibleAtom, false);
        },
        escape: () => forwardEscape(document),
      });
      const unbindGestures = bindReaderGestures(doc, gestureHandlers(doc));
      sectionUnbinds.current.set(doc, () => {
        unbindKeys();
        unbindGestures();
      });
    },
    [gestureHandlers, store, prevPage, nextPage],
  );
  useEffect(() => {
    const unbinds = sectionUnbinds.current;
    return () => {
      for (const u of unbinds.values()) u();
      unbinds.clear();
    };
  }, [bookKey]);
  // In the scrolled layout the view itself takes gestures too; its scrolling settles taps.
  useEffect(() => {
    if (!view) return;
    const onScroll = () => suppression.noteScroll();
    view.renderer?.addEventListener("scroll", onScroll);
    const unbind = layout.flow === "scrolled" ? bindReaderGestures(view, gestureHandlers(null)) : () => {};
    return () => {
      view.renderer?.removeEventListener("scroll", onScroll);
      unbind();
    };
  }, [view, layout.flow, suppression, gestureHandlers]);

  // The sentence being read aloud is the reader's selection too; it is not the user's.
  useSelectionHighlight(view, { isSpokenSentenceSelection: (selection, doc) => isSpokenSentenceSelection(doc, selection) });

  const onLocationChanged = useCallback(
    (cfi: string) => {
      setCurrentCfi(cfi);
      onLocationChange(cfi);
    },
    [onLocationChange],
  );

  const areaStyle: React.CSSProperties = wallpaper
    ? {
        backgroundImage: `linear-gradient(rgba(0, 0, 0, 0.7), rgba(0, 0, 0, 0.7)), url(${JSON.stringify(wallpaper.path)})`,
        backgroundSize: "cover",
        backgroundPosition: "center",
        backgroundRepeat: "no-repeat",
      }
    : {};
  const { padding } = layout;
  // The companion walks beside the text, never over it: where the margin is
  // too narrow the text gives up a lane on the companion's side, from the
  // first layout on, so the book does not shift once the companion appears.
  const area = useAreaSize(areaRef);
  const lane = buddy.showReadingBuddy
    ? companionLane({
        areaWidth: area.width,
        areaHeight: area.height,
        scrolled: layout.flow === "scrolled",
        size: companionSize(companionType(buddy.companionType)),
        position: Number(buddy.horizontalPosition ?? 10),
      })
    : null;
  // On computers the page arrows stand in lanes of their own beside the
  // text, never over its line ends; the companion's lane may hold them.
  const arrowLane = layout.mobile ? 0 : PAGE_ARROW_LANE_PX;
  const laneLeft = Math.max(arrowLane, lane?.side === "left" ? lane.width : 0);
  const laneRight = Math.max(arrowLane, lane?.side === "right" ? lane.width : 0);
  // Toasts stand in the page's foot (the paginator's bottom margin); what
  // they need beyond it the text gives up while they show.
  const toastsReach = useAtomValue(readerToastsReachAtom);
  const footBand = layout.flow === "paginated" ? parseInt(layout.margin, 10) || 0 : 0;
  const toastRoom = toastsReach > 0 ? Math.max(0, toastsReach + TOAST_CLEARANCE_PX - footBand) : 0;

  return (
    <div className="app-reader__main reader-page" data-book-key={bookKey} data-flow={layout.flow} data-wallpaper={wallpaper?.name ?? ""} ref={areaRef} style={areaStyle}>
      <div className="reader-page__book" style={{ paddingTop: padding.top, paddingRight: padding.right + laneRight, paddingBottom: padding.bottom + toastRoom, paddingLeft: padding.left + laneLeft }}>
        <FoliateReader
          openBookKey={bookKey}
          flow={layout.flow}
          margin={layout.margin}
          gap={layout.gap}
          maxInlineSize={layout.maxInlineSize}
          location={location === 0 ? null : location}
          themeCss={themeCss}
          onLocationChanged={onLocationChanged}
          onLoad={onLoad}
          onViewReady={setView}
          onViewClosed={() => setView(null)}
        />
      </div>
      {!layout.mobile && view && (
        <>
          <button type="button" className="reader-page__turn" data-side="prev" aria-label="Previous page" onClick={prevPage}>
            <FiChevronLeft aria-hidden />
          </button>
          <button type="button" className="reader-page__turn" data-side="next" aria-label="Next page" onClick={nextPage}>
            <FiChevronRight aria-hidden />
          </button>
        </>
      )}
      {layout.mobile && showToc && readerVisible && (
        <div className="reader-page__toc-sheet">
          <TocPanel onClose={() => setShowToc(false)} />
        </div>
      )}
      {layout.mobile && !layout.bar && <TtsReturnToReadingButton variant="pill" scrolled={layout.flow === "scrolled"} className="reader-page__tts-return" />}
      {layout.mobile && !layout.bar && (
        <nav className="reader-dock" aria-label="Reader" data-shown={chromeVisible && !showToc && !menuOpen && !sharing}>
          <button type="button" aria-label="Table of contents" onClick={() => setShowToc(true)}>
            <FiList aria-hidden />
          </button>
          <button
            type="button"
            aria-label="Typography settings"
            onClick={() => {
              setMenuView("appearance");
              setMenuOpen(true);
            }}
          >
            <FiType aria-hidden />
          </button>
          <TtsPlayButton variant="ghost" />
        </nav>
      )}
      {buddy.showReadingBuddy && view && <ReadingBuddy containerRef={areaRef} currentLocation={currentCfi} foliateView={view} lane={lane} />}
      <JumpToLeaderButton />
      <SessionBookPrompt />
    </div>
  );
}
