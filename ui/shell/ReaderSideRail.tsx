// The reader's controls as a rail down one side, for a narrow screen with a
// vertical system bar on that side: back to the library, contents,
// typography, read aloud and the reading-options sheet.
import { useAtom } from "jotai";
import { LuChevronLeft, LuEllipsis, LuList, LuType } from "react-icons/lu";
import type { BarEdge } from "../common";
import { showTocPanelAtom } from "../reader";
import { TtsPlayButton, TtsReturnToReadingButton } from "./mountPoints";
import type { ReadingSheetView } from "./ReadingOptionsSheet";

export interface ReaderSideRailProps {
  /** The screen edge the system bar runs down. */
  edge: Exclude<BarEdge, null>;
  peeking: boolean;
  onOpenSheet: (view: ReadingSheetView) => void;
  onToggleSheet: () => void;
  onCloseEpub: () => void;
}

export function ReaderSideRail({ edge, peeking, onOpenSheet, onToggleSheet, onCloseEpub }: ReaderSideRailProps) {
  const [showToc, setShowToc] = useAtom(showTocPanelAtom);
  return (
    <nav className={`reader-side-rail reader-side-rail--${edge}${peeking ? " reader-side-rail--peek" : ""}`} aria-label="Reading controls">
      <button type="button" className="reader-side-rail__button" aria-label="Back to library" title="Library" onClick={onCloseEpub}>
        <LuChevronLeft aria-hidden="true" />
      </button>
      <div className="reader-side-rail__spacer" />
      <button type="button" className="reader-side-rail__button" aria-label="Contents" aria-pressed={showToc} onClick={() => setShowToc(!showToc)}>
        <LuList aria-hidden="true" />
      </button>
      <button type="button" className="reader-side-rail__button" aria-label="Typography settings" onClick={() => onOpenSheet("appearance")}>
        <LuType aria-hidden="true" />
      </button>
      <TtsReturnToReadingButton variant="rail" />
      <TtsPlayButton className="reader-side-rail__button" onOpenControls={() => onOpenSheet("root")} />
      <button type="button" className="reader-side-rail__button" aria-label="More reading options" onClick={onToggleSheet}>
        <LuEllipsis aria-hidden="true" />
      </button>
    </nav>
  );
}
