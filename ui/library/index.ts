// The library as the rest of the interface sees it.
export { useLibraryTabs, useStarterBook } from "./LibraryTabs";
export { useBookImport, type OnBookImported } from "./bookImport";
export { useExternalOpen } from "./useExternalOpen";
export { normalizeMetadataText, normalizeAuthor } from "./contentKey";
export { parseEpubMetadata } from "./epubMetadata";
export { saveBookLocation, listBookFiles, findCoverThumbnail } from "./bookCache";
export { makeCoverThumbnail } from "./coverThumbnail";
export { loadBookBytes } from "./cloudFiles";
export { syncBooksToCloud } from "./cloudSync";
export { canSaveBookLocation } from "./libraryBooks";
export { libraryLoadingAtom, librarySearchFocusRequestAtom } from "./libraryState";
