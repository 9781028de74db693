// The reading-options sheet of narrow windows, opened from the header or the
// side rail: contents, appearance and read aloud as tiles with the shared
// reading options below them, and read aloud's controls and typography as
// views of their own. Typography can peek: the sheet fades so the page shows
// the change.
import { LuChevronLeft, LuList, LuType, LuX } from "react-icons/lu";
import { FontPanelContent, TtsControlsContent, TtsPlayButton } from "./mountPoints";
import { MenuList, type MenuActions } from "./readerMenu";

export type ReadingSheetView = "root" | "tts" | "appearance";

export interface ReadingOptionsSheetProps {
  title: string | undefined;
  view: ReadingSheetView;
  onViewChange: (view: ReadingSheetView) => void;
  peeking: boolean;
  onPeekChange: (peeking: boolean) => void;
  actions: MenuActions;
  onShowContents: () => void;
  onClose: () => void;
}

export function ReadingOptionsSheet({ title, view, onViewChange, peeking, onPeekChange, actions, onShowContents, onClose }: ReadingOptionsSheetProps) {
  const subHeading = (heading: string) => (
    <div className="mobile-reader-menu__header">
      <button type="button" className="mobile-reader-menu__icon" aria-label="Back to reading options" onClick={() => onViewChange("root")}>
        <LuChevronLeft aria-hidden="true" />
      </button>
      <h2 className="mobile-reader-menu__heading">{heading}</h2>
      <button type="button" className="mobile-reader-menu__icon" aria-label="Close" onClick={onClose}>
        <LuX aria-hidden="true" />
      </button>
    </div>
  );

  return (
    <>
      <button
        type="button"
        className={`mobile-reader-scrim${view === "appearance" ? " mobile-reader-scrim--light" : ""}${peeking ? " is-peeking" : ""}`}
        aria-label="Close reading options"
        onClick={() => {
          if (!peeking) onClose();
        }}
      />
      <div className={`mobile-reader-menu${peeking ? " is-peeking" : ""}`} role="dialog" aria-modal="true" aria-label="Reading options" data-view={view}>
        <div className="mobile-reader-menu__handle" aria-hidden="true" />
        {view === "root" && (
          <>
            <div className="mobile-reader-menu__header">
              <div>
                <p className="reader-menu__eyebrow">Reading</p>
                <p className="reader-menu__title">{title || "Current book"}</p>
              </div>
              <button type="button" className="mobile-reader-menu__icon" aria-label="Close" onClick={onClose}>
                <LuX aria-hidden="true" />
              </button>
            </div>
            <div className="mobile-reader-menu__tiles">
              <button
                type="button"
                className="mobile-reader-menu__tile"
                onClick={() => {
                  onShowContents();
                  onClose();
                }}
              >
                <LuList aria-hidden="true" />
                Contents
              </button>
              <button type="button" className="mobile-reader-menu__tile" onClick={() => onViewChange("appearance")}>
                <LuType aria-hidden="true" />
                Appearance
              </button>
              <div className="mobile-reader-menu__tile mobile-reader-menu__tile--tts">
                <TtsPlayButton onOpenControls={() => onViewChange("tts")} />
                <span>Read Aloud</span>
              </div>
            </div>
            <MenuList {...actions} />
          </>
        )}
        {view === "tts" && (
          <>
            {subHeading("Read Aloud")}
            <div className="mobile-reader-menu__body">
              <TtsControlsContent onClose={onClose} />
            </div>
          </>
        )}
        {view === "appearance" && (
          <>
            {subHeading("Typography")}
            <div className="mobile-reader-menu__body">
              <FontPanelContent onPeekChange={onPeekChange} />
            </div>
          </>
        )}
      </div>
    </>
  );
}
