// The reader's header on narrow windows: back to the library, the title, and
// the button that opens the reading-options sheet. It slides away with the
// rest of the reader's chrome, and while the typography sheet peeks at the
// page.
import { useAtomValue } from "jotai";
import { LuEllipsis } from "react-icons/lu";
import { VoiceChatControls } from "../connected";
import { mobileReaderChromeVisibleAtom } from "../reader";

export interface ReaderHeaderProps {
  title: string | undefined;
  online: boolean;
  inCall: boolean;
  peeking: boolean;
  sheetOpen: boolean;
  onToggleSheet: () => void;
  onCloseEpub: () => void;
}

export function ReaderHeader({ title, online, inCall, peeking, sheetOpen, onToggleSheet, onCloseEpub }: ReaderHeaderProps) {
  const chromeVisible = useAtomValue(mobileReaderChromeVisibleAtom);
  return (
    <header className={`topnav topnav--reader-mobile mobile-reader-header${!chromeVisible || peeking ? " topnav--reader-hidden" : ""}`} data-online={online}>
      <button type="button" className="mobile-reader-header__back" aria-label="Back to library" onClick={onCloseEpub}>
        <span aria-hidden="true">‹</span> Library
      </button>
      <p className="mobile-reader-header__title" aria-live="polite">
        {title || "Reading"}
      </p>
      <div className="mobile-reader-header__right">
        {inCall && <VoiceChatControls />}
        <button type="button" className="reader-toolbar__action" aria-label="More reading options" aria-expanded={sheetOpen} onClick={onToggleSheet}>
          <LuEllipsis aria-hidden="true" />
        </button>
      </div>
    </header>
  );
}
