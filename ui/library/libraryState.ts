// State the tab shell keeps for the tabs it hosts: the Library tab's search
// text and sort order, the pending request to focus the library search field,
// and whether the library list is still loading.
import { atom } from "jotai";

export type LibrarySortOrder = "recent" | "title" | "author" | (string & {});

/**
 * Set by the rail's Search button; the Library tab focuses its search field
 * once it is shown (also when it mounts only now) and clears the request.
 */
export const librarySearchFocusRequestAtom = atom(false);
export const librarySearchQueryAtom = atom("");
export const librarySortOrderAtom = atom<LibrarySortOrder>("recent");
/** Set by the library while its list loads; Home and Library show a placeholder meanwhile. */
export const libraryLoadingAtom = atom(false);
