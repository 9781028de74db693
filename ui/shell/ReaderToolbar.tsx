// The reader's top bar on wide windows: contents, the book's cover, place and
// progress on the left; voice chat, read aloud, appearance, more options and
// the side panel on the right.
import { useAtom, useAtomValue } from "jotai";
import { useEffect, useRef, useState, type MutableRefObject } from "react";
import { LuBook, LuEllipsis, LuList, LuPanelRight, LuPanelRightClose, LuType, LuWifiOff } from "react-icons/lu";
import { VoiceChatAvatars, VoiceChatButton, VoiceChatControls } from "../connected";
import { lastLocationAtom, readingProgressAtom, showTocPanelAtom } from "../reader";
import { TtsPlayButton, TtsReturnToReadingButton } from "./mountPoints";
import { MenuList, type MenuActions } from "./readerMenu";

export interface ReaderToolbarProps {
  title: string | undefined;
  cover: string | null;
  online: boolean;
  inCall: boolean;
  actions: MenuActions;
  showLeftSidebar: boolean;
  showRightSidebar: boolean;
  onToggleLeftSidebar: () => void;
  onToggleRightSidebar: () => void;
  onCloseEpub: () => void;
  /** The appearance and read-aloud panels open below these buttons. */
  fontOpen: boolean;
  onToggleFont: () => void;
  fontButtonRef: MutableRefObject<HTMLButtonElement | null>;
  onToggleTts: () => void;
  ttsButtonRef: MutableRefObject<HTMLButtonElement | null>;
}

/** "42% read" for 0.4249; with a section label, "Label · 42% read". */
export function progressLine(fraction: number, label?: string | null): string {
  const percent = `${Math.round((Number.isFinite(fraction) ? fraction : 0) * 100)}% read`;
  return label ? `${label} · ${percent}` : percent;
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

export function ReaderToolbar({
  title,
  cover,
  online,
  inCall,
  actions,
  showLeftSidebar,
  showRightSidebar,
  onToggleLeftSidebar,
  onToggleRightSidebar,
  onCloseEpub,
  fontOpen,
  onToggleFont,
  fontButtonRef,
  onToggleTts,
  ttsButtonRef,
}: ReaderToolbarProps) {
  const progress = useAtomValue(readingProgressAtom);
  const location = useAtomValue(lastLocationAtom);
  const [showToc, setShowToc] = useAtom(showTocPanelAtom);
  const [menuOpen, setMenuOpen] = useState(false);
  const menuRef = useRef<HTMLDivElement | null>(null);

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

  return (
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
        <TtsPlayButton label="Read Aloud" variant="primary" controlsButtonRef={ttsButtonRef} onOpenControls={onToggleTts} />
        <button
          ref={fontButtonRef}
          type="button"
          className="reader-toolbar__action"
          aria-label="Appearance"
          title="Appearance"
          aria-expanded={fontOpen}
          onClick={onToggleFont}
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
                onChosen={() => setMenuOpen(false)}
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
  );
}
