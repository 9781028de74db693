// State the tab shell keeps for the tabs it hosts: the Library tab's search
// text and sort order, the request counter that focuses the library search
// field, and whether the library list is still loading.
import { atom } from "jotai";

export type LibrarySortOrder = "recent" | "title" | "author" | (string & {});

/** Incremented by the rail's Search button; LibraryView focuses its search field on each change. */
export const librarySearchFocusRequestAtom = atom(0);
export const librarySearchQueryAtom = atom("");
export const librarySortOrderAtom = atom<LibrarySortOrder>("recent");
/** Set by the library while its list loads; Home and Library show a placeholder meanwhile. */
export const libraryLoadingAtom = atom(false);
