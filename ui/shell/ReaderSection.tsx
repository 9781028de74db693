// The open book's part of the root view: the top bar, the sidebars, the table
// of contents and the reader page. Its code loads apart from the page's entry
// (AppContent mounts it lazily), as the first screen shows no book.
import { useAtomValue } from "jotai";
import type { BookMetadata } from "../read-aloud";
import { TocPanelColumn, showTocPanelAtom, type ReaderReadAloudControls } from "../reader";
import { MainContent, TtsPlayButton, TtsReturnToReadingButton } from "./mountPoints";
import { LeftSidebar, RightSidebar, SidebarOverlay } from "./Sidebars";
import { TopNavigation } from "./TopNavigation";

type Location = string | number;

// The read-aloud buttons the reader page shows on narrow windows.
const readerReadAloud: ReaderReadAloudControls = { PlayButton: TtsPlayButton, ReturnToReadingButton: TtsReturnToReadingButton };

export interface ReaderSectionProps {
  narrow: boolean;
  readerVisible: boolean;
  bookKey: string;
  metadata: BookMetadata | null;
  location: Location;
  onLocationChange: (location: Location) => void;
  onMetadataChange: (next: BookMetadata) => void;
  onFileSelect: () => void;
  onCloseBook: () => void;
  sidebars: { left: boolean; right: boolean; toggleLeft: () => void; toggleRight: () => void };
  sidebarApp: string;
  onSidebarAppChange: (app: string) => void;
}

export function ReaderSection({
  narrow,
  readerVisible,
  bookKey,
  metadata,
  location,
  onLocationChange,
  onMetadataChange,
  onFileSelect,
  onCloseBook,
  sidebars,
  sidebarApp,
  onSidebarAppChange,
}: ReaderSectionProps) {
  const showToc = useAtomValue(showTocPanelAtom);
  return (
    <section className="app-reader" data-visible={readerVisible} data-book-key={bookKey}>
      <TopNavigation
        showLeftSidebar={sidebars.left}
        showRightSidebar={sidebars.right}
        onToggleLeftSidebar={sidebars.toggleLeft}
        onToggleRightSidebar={sidebars.toggleRight}
        onFileSelect={onFileSelect}
        hasOpenBook
        onCloseEpub={onCloseBook}
        bookMetadata={metadata}
      />
      <div className="app-reader__row">
        {!narrow && <LeftSidebar visible={sidebars.left} />}
        {!narrow && <div className="app-reader__toc" data-open={showToc && readerVisible}>{showToc && readerVisible && <TocPanelColumn />}</div>}
        <MainContent location={location} onLocationChange={onLocationChange} bookKey={bookKey} onMetadataChange={onMetadataChange} readAloud={readerReadAloud} />
        {!narrow && (
          <RightSidebar visible={sidebars.right} currentApp={sidebarApp} onAppChange={onSidebarAppChange} hasOpenBook onLocationChange={onLocationChange} />
        )}
      </div>
      {narrow && sidebars.left && (
        <SidebarOverlay side="left" onClose={sidebars.toggleLeft}>
          <LeftSidebar visible />
        </SidebarOverlay>
      )}
      {narrow && sidebars.right && (
        <SidebarOverlay side="right" onClose={sidebars.toggleRight}>
          <RightSidebar visible currentApp={sidebarApp} onAppChange={onSidebarAppChange} hasOpenBook onLocationChange={onLocationChange} />
        </SidebarOverlay>
      )}
    </section>
  );
}
