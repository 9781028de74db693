// The library as the rest of the interface sees it.
export { HomeView, type HomeViewProps } from "./HomeView";
export { LibraryView, type LibraryViewProps } from "./LibraryView";
export { EmptyLibrary } from "./EmptyLibrary";
export { LibraryBookCard, Cover } from "./LibraryBookCard";
export { useLibraryTabs, useStarterBook } from "./LibraryTabs";
export { useLibraryBooks, hasBooksAtom, loadLibraryBookBytes, type LibraryOpenCallback, type OpenedBookDetails } from "./useLibraryBooks";
export { useBookImport, readEpubFromPath, type ImportSource, type ImportResult, type OnBookImported } from "./bookImport";
export { useExternalOpen } from "./useExternalOpen";
export { subscribeToFileDrops } from "./dropImport";
export { generateContentKey, normalizeMetadataText, normalizeAuthor, toExactArrayBuffer } from "./contentKey";
export { parseEpubMetadata, type ParsedBook } from "./epubMetadata";
export { getImportFilename, libraryFilename } from "./importName";
export {
  cacheBook,
  getLocalBooks,
  loadFromCache,
  removeFromCache,
  saveBookLocation,
  getBookLocation,
  listBookFiles,
  notifyLocalLibraryChanged,
  subscribeToLocalLibraryChanges,
  findCoverThumbnail,
  type LocalBook,
} from "./bookCache";
export { makeCoverThumbnail } from "./coverThumbnail";
export { loadBookBytes } from "./cloudFiles";
export { syncBooksToCloud, localLibrarySource } from "./cloudSync";
export { ImportEbookButton } from "./ImportEbookButton";
export { isStarterBook, addStarterBook, STARTER_BOOK_IDENTIFIER } from "./starterBook";
export { mergeLibraryBooks, libraryBookCopies, countOwnBooks, canSaveBookLocation, hasBookStoragePath, type LibraryBook } from "./libraryBooks";
export { normalizeLibrarySearch, filterLibraryBooks, sortLibraryBooks, getHomeShelves, getBookAccent, type LibrarySort } from "./search";
export { libraryLoadingAtom, librarySearchFocusRequestAtom, librarySearchQueryAtom, librarySortOrderAtom, type LibrarySortOrder } from "./libraryState";
