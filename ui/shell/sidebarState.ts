// Sidebar state of the reader.
import { atomWithStorage, createJSONStorage } from "jotai/utils";

const json = <T,>() => createJSONStorage<T>(() => localStorage);
export const showLeftSidebarAtom = atomWithStorage<boolean>("showLeftSidebar", false, json<boolean>(), { getOnInit: true });
export const showRightSidebarAtom = atomWithStorage<boolean>("showRightSidebar", false, json<boolean>(), { getOnInit: true });
export const currentSidebarAppAtom = atomWithStorage<string | null>("currentSidebarApp", null, json<string | null>(), { getOnInit: true });
