// The reader's top bar in its three layouts: a toolbar on wide windows, a
// header with the reading-options sheet on narrow ones, and a side rail when
// a vertical system bar runs down one side of the screen.
import { useAtom, useAtomValue, useSetAtom } from "jotai";
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { LuBook, LuChevronLeft, LuEllipsis, LuList, LuPanelRight, LuPanelRightClose, LuType, LuWifiOff, LuX } from "react-icons/lu";
import { VoiceChatAvatars, VoiceChatButton, VoiceChatControls, db, isInVoiceCallAtom } from "../connected";
import { useBackButtonClose, useSafeAreaLayout, isOnlineAtom, useNetworkStatus, SidebarApp, currentSidebarAppAtom, selectedTabAtom } from "../common";
import {
  FontPanel,
  FontPanelContent,
  TtsControlsContent,
  TtsControlsPanel,
  TtsPlayButton,
  TtsReturnToReadingButton,
  useOpenReactionFromChrome,
} from "./mountPoints";
import type { BookMetadata } from "../read-aloud";
import { lastLocationAtom, mobileReaderChromeVisibleAtom, mobileReaderMenuOpenAtom, mobileReaderMenuViewAtom, readingProgressAtom, currentBookIdAtom, foliateViewAtom, readerVisibleAtom, showTocPanelAtom } from "../reader";
import { useIsMobile } from "./rootEffects";

export interface TopNavigationProps {
  showLeftSidebar: boolean;
  showRightSidebar: boolean;
  onToggleLeftSidebar: () => void;
  onToggleRightSidebar: () => void;
  onFileSelect: () => void;
  hasOpenBook: boolean;
  onCloseEpub: () => void;
  bookMetadata: BookMetadata | null;
}

/** "42% read" for 0.4249; with a section label, "Label · 42% read". */
export function progressLine(fraction: number, label?: string | null): string {
  const percent = `${Math.round((Number.isFinite(fraction) ? fraction : 0) * 100)}% read`;
  return label ? `${label} · ${percent}` : percent;
}

function useCloudBook(bookId: string | null) {
  const { user } = db.useAuth();
  const { data } = db.useQuery(user && bookId ? { books: { $: { where: { id: bookId, userId: user.id }, limit: 1 } } } : null);
  const row = data?.books?.[0] as { title?: unknown; coverUrl?: unknown; cover?: { url?: unknown } } | undefined;
  return {
    title: typeof row?.title === "string" ? row.title : undefined,
    cover: typeof row?.coverUrl === "string" ? row.coverUrl : typeof row?.cover?.url === "string" ? row.cover.url : undefined,
  };
}

function frameWindows(view: unknown): Window[] {
  const wins = new Set<Window>();
  try {
    const contents = (view as { renderer?: { getContents?: () => { doc?: Document }[] } } | null)?.renderer?.getContents?.() ?? [];
    for (const c of contents) if (c.doc?.defaultView) wins.add(c.doc.defaultView);
  } catch {
    // a view without contents yet
  }
  for (const frame of Array.from(document.querySelectorAll<HTMLIFrameElement>(".app-reader iframe"))) {
    try {
      if (frame.contentWindow) wins.add(frame.contentWindow);
    } catch {
      // a frame that refuses us
    }
  }
  return [...wins];
}

/** Closes the typography panel on a click inside the reader's frames. */
function useCloseOnFrameClick(open: boolean, close: () => void) {
  const view = useAtomValue(foliateViewAtom);
  const latest = useRef(close);
  latest.current = close;
  useEffect(() => {
    if (!open) return;
    const attached: Window[] = [];
    const onClick = () => latest.current();
    const timer = setTimeout(() => {
      for (const win of frameWindows(view)) {
        try {
          win.addEventListener("click", onClick);
          attached.push(win);
        } catch {
          // skipped: the frame refuses listeners
        }
      }
    }, 500);
    return () => {
      clearTimeout(timer);
      for (const win of attached) {
        try {
          win.removeEventListener("click", onClick);
        } catch {
          // the frame went away
        }
      }
    };
  }, [open, view]);
}

function CoverThumb({ src }: { src?: string | null }) {
  const [failed, setFailed] = useState(false);
  useEffect(() => setFailed(false), [src]);
  return (
    <span className="reader-toolbar__cover" aria-hidden="true">
      <LuBook className="reader-toolbar__cover-icon" />
      {src && !failed && <img src={src} alt="" onError={() => setFailed(true)} />}
    </span>
  );
}

interface MenuActions {
  inCall: boolean;
  startVoiceChat: () => void;
  shareSelection: () => void;
  readerSettings: () => void;
}

function MenuList({ inCall, startVoiceChat, shareSelection, readerSettings, extra }: MenuActions & { extra?: ReactNode }) {
  return (
    <ul className="reader-menu__list">
      {extra}
      <li>
        <button type="button" className="reader-menu__item" onClick={startVoiceChat}>
          {inCall ? "Open Voice Chat" : "Start Voice Chat"}
        </button>
      </li>
      <li>
        <button type="button" className="reader-menu__item" onClick={shareSelection}>
          Share Selection
        </button>
      </li>
      <li>
        <button type="button" className="reader-menu__item" onClick={readerSettings}>
          Reader Settings
        </button>
      </li>
    </ul>
  );
}

export function TopNavigation({
  showLeftSidebar,
  showRightSidebar,
  onToggleLeftSidebar,
  onToggleRightSidebar,
  hasOpenBook,
  onCloseEpub,
  bookMetadata,
}: TopNavigationProps) {
  useNetworkStatus();
  const narrow = useIsMobile();
  const { verticalBarEdge } = useSafeAreaLayout();
  const online = useAtomValue(isOnlineAtom);
  const inCall = useAtomValue(isInVoiceCallAtom);
  const bookId = useAtomValue(currentBookIdAtom);
  const readerVisible = useAtomValue(readerVisibleAtom);
  const progress = useAtomValue(readingProgressAtom);
  const location = useAtomValue(lastLocationAtom);
  const chromeVisible = useAtomValue(mobileReaderChromeVisibleAtom);
  const [showToc, setShowToc] = useAtom(showTocPanelAtom);
  const [sheetOpen, setSheetOpen] = useAtom(mobileReaderMenuOpenAtom);
  const [sheetView, setSheetView] = useAtom(mobileReaderMenuViewAtom);
  const setSidebarApp = useSetAtom(currentSidebarAppAtom);
  const selectTab = useSetAtom(selectedTabAtom);
  const setReaderVisible = useSetAtom(readerVisibleAtom);
  const cloud = useCloudBook(bookId);
  const openReaction = useOpenReactionFromChrome({ title: bookMetadata?.title, author: bookMetadata?.author, coverUrl: bookMetadata?.coverUrl });

  const [menuOpen, setMenuOpen] = useState(false);
  const [fontOpen, setFontOpen] = useState(false);
  const [ttsOpen, setTtsOpen] = useState(false);
  const [peeking, setPeeking] = useState(false);
  const menuRef = useRef<HTMLDivElement | null>(null);
  const fontButtonRef = useRef<HTMLButtonElement | null>(null);
  const ttsButtonRef = useRef<HTMLButtonElement | null>(null);

  const title = bookMetadata?.title || cloud.title;
  const cover = bookMetadata?.coverUrl ?? cloud.cover ?? null;

  const closeSheet = useCallback(() => {
    setSheetOpen(false);
    setSheetView("root");
    setPeeking(false);
  }, [setSheetOpen, setSheetView]);
  const closeMenus = useCallback(() => {
    setMenuOpen(false);
    closeSheet();
  }, [closeSheet]);

  useBackButtonClose(hasOpenBook && readerVisible, onCloseEpub);
  useBackButtonClose(narrow && sheetOpen, closeSheet);
  useCloseOnFrameClick(fontOpen || (sheetOpen && sheetView === "appearance"), () => {
    setFontOpen(false);
    if (sheetView === "appearance") closeSheet();
  });

  // The more-options menu closes on a click outside its container or Escape.
  useEffect(() => {
    if (!menuOpen) return;
    const onDown = (e: MouseEvent) => {
      if (menuRef.current && !menuRef.current.contains(e.target as Node)) setMenuOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") setMenuOpen(false);
    };
    document.addEventListener("mousedown", onDown);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onDown);
      document.removeEventListener("keydown", onKey);
    };
  }, [menuOpen]);

  // A narrow window never shows the wide menu, and a wide one never the sheet.
  useEffect(() => {
    if (narrow) setMenuOpen(false);
    else if (sheetOpen) closeSheet();
  }, [narrow, sheetOpen, closeSheet]);

  const actions: MenuActions = {
    inCall,
    startVoiceChat: () => {
      setSidebarApp(SidebarApp.VoiceChat);
      if (!showRightSidebar) onToggleRightSidebar();
      closeMenus();
    },
    shareSelection: () => {
      setMenuOpen(false);
      closeSheet();
      openReaction();
    },
    readerSettings: () => {
      selectTab("settings");
      setReaderVisible(false);
      closeMenus();
    },
  };

  const panels = (
    <>
      <FontPanel open={fontOpen} onClose={() => setFontOpen(false)} anchorRef={fontButtonRef} />
      <TtsControlsPanel open={ttsOpen} onClose={() => setTtsOpen(false)} anchorRef={ttsButtonRef} />
    </>
  );

  if (!narrow) {
    return (
      <>
        <header className="topnav reader-toolbar" data-online={online}>
          <div className="reader-toolbar__left">
            <button
              type="button"
              className="reader-toolbar__action"
              aria-label="Contents"
              title="Contents"
              aria-pressed={showToc}
              onClick={() => setShowToc(!showToc)}
            >
              <LuList aria-hidden="true" />
            </button>
            <CoverThumb src={cover} />
            <div className="reader-toolbar__identity">
              <nav className="reader-toolbar__breadcrumb" aria-label="Breadcrumb">
                <button type="button" className="reader-toolbar__crumb" title="Back to library" onClick={onCloseEpub}>
                  Library
                </button>
                <span className="reader-toolbar__sep" aria-hidden="true">
                  ›
                </span>
                <strong className="reader-toolbar__title">{title || "Current book"}</strong>
              </nav>
              <p className="reader-toolbar__progress">{progressLine(progress, location?.tocItem?.label)}</p>
            </div>
          </div>
          <div className="reader-toolbar__right">
            {!online && (
              <span className="offline-badge" role="status">
                <LuWifiOff aria-hidden="true" /> Offline
              </span>
            )}
            {inCall ? (
              <div className="reader-toolbar__call">
                <VoiceChatAvatars />
                <VoiceChatControls />
              </div>
            ) : (
              <VoiceChatButton />
            )}
            <TtsReturnToReadingButton variant="icon" />
            <TtsPlayButton label="Read Aloud" variant="primary" controlsButtonRef={ttsButtonRef} onOpenControls={() => setTtsOpen((o) => !o)} />
            <button
              ref={fontButtonRef}
              type="button"
              className="reader-toolbar__action"
              aria-label="Appearance"
              title="Appearance"
              aria-expanded={fontOpen}
              onClick={() => setFontOpen((o) => !o)}
            >
              <LuType aria-hidden="true" />
            </button>
            <div className="reader-menu" ref={menuRef}>
              <button
                type="button"
                className="reader-toolbar__action"
                aria-label="More reading options"
                title="More reading options"
                aria-expanded={menuOpen}
                onClick={() => setMenuOpen((o) => !o)}
              >
                <LuEllipsis aria-hidden="true" />
              </button>
              {menuOpen && (
                <div className="reader-menu__panel" role="dialog" aria-label="More reading options">
                  <p className="reader-menu__eyebrow">Reading</p>
                  <p className="reader-menu__title">{title || "Current book"}</p>
                  <MenuList
                    {...actions}
                    extra={
                      <li>
                        <button
                          type="button"
                          className="reader-menu__item"
                          onClick={() => {
                            onToggleLeftSidebar();
                            setMenuOpen(false);
                          }}
                        >
                          {showLeftSidebar ? "Hide Book Details" : "Book Details"}
                        </button>
                      </li>
                    }
                  />
                </div>
              )}
            </div>
            <button
              type="button"
              className="reader-toolbar__action"
              aria-label="Side panel"
              title="Side panel"
              aria-pressed={showRightSidebar}
              onClick={onToggleRightSidebar}
            >
              {showRightSidebar ? <LuPanelRightClose aria-hidden="true" /> : <LuPanelRight aria-hidden="true" />}
            </button>
          </div>
        </header>
        {panels}
      </>
    );
  }

  const openSheet = (view: "root" | "appearance") => {
    setSheetView(view);
    setSheetOpen(true);
  };
  const toggleSheet = () => (sheetOpen ? closeSheet() : openSheet("root"));

  const bar =
    verticalBarEdge !== null ? (
      <nav
        className={`reader-side-rail reader-side-rail--${verticalBarEdge}${peeking ? " reader-side-rail--peek" : ""}`}
        aria-label="Reading controls"
      >
        <button type="button" className="reader-side-rail__button" aria-label="Back to library" title="Library" onClick={onCloseEpub}>
          <LuChevronLeft aria-hidden="true" />
        </button>
        <div className="reader-side-rail__spacer" />
        <button type="button" className="reader-side-rail__button" aria-label="Contents" aria-pressed={showToc} onClick={() => setShowToc(!showToc)}>
          <LuList aria-hidden="true" />
        </button>
        <button type="button" className="reader-side-rail__button" aria-label="Typography settings" onClick={() => openSheet("appearance")}>
          <LuType aria-hidden="true" />
        </button>
        <TtsReturnToReadingButton variant="rail" />
        <TtsPlayButton className="reader-side-rail__button" onOpenControls={() => openSheet("root")} />
        <button type="button" className="reader-side-rail__button" aria-label="More reading options" onClick={toggleSheet}>
          <LuEllipsis aria-hidden="true" />
        </button>
      </nav>
    ) : (
      <header
        className={`topnav topnav--reader-mobile mobile-reader-header${!chromeVisible || peeking ? " topnav--reader-hidden" : ""}`}
        data-online={online}
      >
        <button type="button" className="mobile-reader-header__back" aria-label="Back to library" onClick={onCloseEpub}>
          <span aria-hidden="true">‹</span> Library
        </button>
        <p className="mobile-reader-header__title" aria-live="polite">
          {title || "Reading"}
        </p>
        <div className="mobile-reader-header__right">
          {inCall && <VoiceChatControls />}
          <button type="button" className="reader-toolbar__action" aria-label="More reading options" aria-expanded={sheetOpen} onClick={toggleSheet}>
            <LuEllipsis aria-hidden="true" />
          </button>
        </div>
      </header>
    );

  const subHeading = (heading: string) => (
    <div className="mobile-reader-menu__header">
      <button type="button" className="mobile-reader-menu__icon" aria-label="Back to reading options" onClick={() => setSheetView("root")}>
        <LuChevronLeft aria-hidden="true" />
      </button>
      <h2 className="mobile-reader-menu__heading">{heading}</h2>
      <button type="button" className="mobile-reader-menu__icon" aria-label="Close" onClick={closeSheet}>
        <LuX aria-hidden="true" />
      </button>
    </div>
  );

  return (
    <>
      {bar}
      {sheetOpen && (
        <>
          <button
            type="button"
            className={`mobile-reader-scrim${sheetView === "appearance" ? " mobile-reader-scrim--light" : ""}${peeking ? " is-peeking" : ""}`}
            aria-label="Close reading options"
            onClick={() => {
              if (!peeking) closeSheet();
            }}
          />
          <div className={`mobile-reader-menu${peeking ? " is-peeking" : ""}`} role="dialog" aria-modal="true" aria-label="Reading options" data-view={sheetView}>
            <div className="mobile-reader-menu__handle" aria-hidden="true" />
            {sheetView === "root" && (
              <>
                <div className="mobile-reader-menu__header">
                  <div>
                    <p className="reader-menu__eyebrow">Reading</p>
                    <p className="reader-menu__title">{title || "Current book"}</p>
                  </div>
                  <button type="button" className="mobile-reader-menu__icon" aria-label="Close" onClick={closeSheet}>
                    <LuX aria-hidden="true" />
                  </button>
                </div>
                <div className="mobile-reader-menu__tiles">
                  <button
                    type="button"
                    className="mobile-reader-menu__tile"
                    onClick={() => {
                      setShowToc(true);
                      closeSheet();
                    }}
                  >
                    <LuList aria-hidden="true" />
                    Contents
                  </button>
                  <button type="button" className="mobile-reader-menu__tile" onClick={() => setSheetView("appearance")}>
                    <LuType aria-hidden="true" />
                    Appearance
                  </button>
                  <div className="mobile-reader-menu__tile mobile-reader-menu__tile--tts">
                    <TtsPlayButton onOpenControls={() => setSheetView("tts")} />
                    <span>Read Aloud</span>
                  </div>
                </div>
                <MenuList {...actions} />
              </>
            )}
            {sheetView === "tts" && (
              <>
                {subHeading("Read Aloud")}
                <div className="mobile-reader-menu__body">
                  <TtsControlsContent onClose={closeSheet} />
                </div>
              </>
            )}
            {sheetView === "appearance" && (
              <>
                {subHeading("Typography")}
                <div className="mobile-reader-menu__body">
                  <FontPanelContent onPeekChange={setPeeking} />
                </div>
              </>
            )}
          </div>
        </>
      )}
      {panels}
    </>
  );
}
