// The reader's top bar. It picks the layout (the toolbar on wide windows; on
// narrow ones the header, or the side rail when a vertical system bar runs
// down one side of the screen, both with the reading-options sheet) and holds
// what the layouts share: the book's title and cover, the appearance and
// read-aloud panels, the sheet's state and the back button.
import { useAtom, useAtomValue, useSetAtom } from "jotai";
import { useCallback, useEffect, useRef, useState } from "react";
import { db, isInVoiceCallAtom } from "../connected";
import { useBackButtonClose, useSafeAreaLayout, isOnlineAtom, useNetworkStatus } from "../common";
import { FontPanel, TtsControlsPanel } from "./mountPoints";
import type { BookMetadata } from "../read-aloud";
import { mobileReaderMenuOpenAtom, mobileReaderMenuViewAtom, currentBookIdAtom, foliateViewAtom, readerVisibleAtom, showTocPanelAtom } from "../reader";
import { ReaderHeader } from "./ReaderHeader";
import { ReaderSideRail } from "./ReaderSideRail";
import { ReaderToolbar } from "./ReaderToolbar";
import { useReaderMenuActions } from "./readerMenu";
import { ReadingOptionsSheet, type ReadingSheetView } from "./ReadingOptionsSheet";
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
  const setShowToc = useSetAtom(showTocPanelAtom);
  const [sheetOpen, setSheetOpen] = useAtom(mobileReaderMenuOpenAtom);
  const [sheetView, setSheetView] = useAtom(mobileReaderMenuViewAtom);
  const cloud = useCloudBook(bookId);

  const [fontOpen, setFontOpen] = useState(false);
  const [ttsOpen, setTtsOpen] = useState(false);
  const [peeking, setPeeking] = useState(false);
  const fontButtonRef = useRef<HTMLButtonElement | null>(null);
  const ttsButtonRef = useRef<HTMLButtonElement | null>(null);

  const title = bookMetadata?.title || cloud.title;
  const cover = bookMetadata?.coverUrl ?? cloud.cover ?? null;

  const closeSheet = useCallback(() => {
    setSheetOpen(false);
    setSheetView("root");
    setPeeking(false);
  }, [setSheetOpen, setSheetView]);

  useBackButtonClose(hasOpenBook && readerVisible, onCloseEpub);
  useBackButtonClose(narrow && sheetOpen, closeSheet);
  useCloseOnFrameClick(fontOpen || (sheetOpen && sheetView === "appearance"), () => {
    setFontOpen(false);
    if (sheetView === "appearance") closeSheet();
  });

  // A wide window never shows the sheet (nor a narrow one the toolbar's menu,
  // which goes away with the toolbar).
  useEffect(() => {
    if (!narrow && sheetOpen) closeSheet();
  }, [narrow, sheetOpen, closeSheet]);

  const actions = useReaderMenuActions({ inCall, showRightSidebar, onToggleRightSidebar, bookMetadata, closeMenus: closeSheet });

  const panels = (
    <>
      <FontPanel open={fontOpen} onClose={() => setFontOpen(false)} anchorRef={fontButtonRef} />
      <TtsControlsPanel open={ttsOpen} onClose={() => setTtsOpen(false)} anchorRef={ttsButtonRef} />
    </>
  );

  if (!narrow) {
    return (
      <>
        <ReaderToolbar
          title={title}
          cover={cover}
          online={online}
          inCall={inCall}
          actions={actions}
          showLeftSidebar={showLeftSidebar}
          showRightSidebar={showRightSidebar}
          onToggleLeftSidebar={onToggleLeftSidebar}
          onToggleRightSidebar={onToggleRightSidebar}
          onCloseEpub={onCloseEpub}
          fontOpen={fontOpen}
          onToggleFont={() => setFontOpen((o) => !o)}
          fontButtonRef={fontButtonRef}
          onToggleTts={() => setTtsOpen((o) => !o)}
          ttsButtonRef={ttsButtonRef}
        />
        {panels}
      </>
    );
  }

  const openSheet = (view: ReadingSheetView) => {
    setSheetView(view);
    setSheetOpen(true);
  };
  const toggleSheet = () => (sheetOpen ? closeSheet() : openSheet("root"));

  return (
    <>
      {verticalBarEdge !== null ? (
        <ReaderSideRail edge={verticalBarEdge} peeking={peeking} onOpenSheet={openSheet} onToggleSheet={toggleSheet} onCloseEpub={onCloseEpub} />
      ) : (
        <ReaderHeader title={title} online={online} inCall={inCall} peeking={peeking} sheetOpen={sheetOpen} onToggleSheet={toggleSheet} onCloseEpub={onCloseEpub} />
      )}
      {sheetOpen && (
        <ReadingOptionsSheet
          title={title}
          view={sheetView}
          onViewChange={setSheetView}
          peeking={peeking}
          onPeekChange={setPeeking}
          actions={actions}
          onShowContents={() => setShowToc(true)}
          onClose={closeSheet}
        />
      )}
      {panels}
    </>
  );
}
