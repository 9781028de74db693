// The reader as the rest of the interface sees it: the reader page and its
// panels, the open book's state, the selection it hands to sharing, and the
// registry that tells the spoken-sentence highlight from the user's selection.
export { MainContent, type MainContentProps, type ReaderReadAloudControls } from "./MainContent";
export { FontPanel, FontPanelContent, type FontPanelProps } from "./FontPanel";
export { SelectionContextMenu } from "./SelectionContextMenu";
export { TocPanel, TocPanelColumn } from "./TocPanel";
export { useLocationSaving } from "./useLocationSaving";
export { SCROLLED_READER_MAX_WIDTH } from "./layout";
export { defineSelection, type DefineContext } from "./define";
export {
  readerVisibleAtom,
  currentBookIdAtom,
  foliateViewAtom,
  showTocPanelAtom,
  isReadingBookAtom,
  storeOpenBook,
  openBookData,
  dropOpenBook,
} from "./readerState";
export {
  lastLocationAtom,
  readingProgressAtom,
  mobileReaderChromeVisibleAtom,
  mobileReaderMenuOpenAtom,
  mobileReaderMenuViewAtom,
  type TocEntry,
  type RelocateDetail,
} from "./readerAtoms";
export { lastTextSelectionAtom, reactionClipSessionAtom, type TextSelection, type ReactionClipSession } from "./shareState";
export { markSpokenSentenceSelection, isSpokenSentenceSelection } from "./spokenSelection";
