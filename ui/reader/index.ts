// The reader as the rest of the interface sees it: the reader page and its
// panels, the open book's state, the selection it hands to sharing, and the
// registry that tells the spoken-sentence highlight from the user's selection.
export { MainContent, type MainContentProps, type ReaderReadAloudControls } from "./MainContent";
export { FontPanel, FontPanelContent, type FontPanelProps } from "./FontPanel";
export { SelectionContextMenu } from "./SelectionContextMenu";
export { TocPanelColumn } from "./TocPanel";
export { useLocationSaving } from "./useLocationSaving";
export { SCROLLED_READER_MAX_WIDTH } from "./layout";
export {
  readerVisibleAtom,
  currentBookIdAtom,
  foliateViewAtom,
  showTocPanelAtom,
  storeOpenBook,
  dropOpenBook,
} from "./readerState";
export {
  lastLocationAtom,
  readingProgressAtom,
  mobileReaderChromeVisibleAtom,
  mobileReaderMenuOpenAtom,
  mobileReaderMenuViewAtom,
} from "./readerAtoms";
export { lastTextSelectionAtom, reactionClipSessionAtom, type TextSelection, type ReactionClipSession } from "./shareState";
export { markSpokenSentenceSelection, isSpokenSentenceSelection } from "./spokenSelection";
