// Sidebar state of the reader: which sidebars show, the right sidebar's app
// and width (local storage), and the count of drags in progress.
import { atom } from "jotai";
import { atomWithStorage, createJSONStorage } from "jotai/utils";

const json = <T,>() => createJSONStorage<T>(() => globalThis.localStorage);

export enum SidebarApp {
  Chat = "chat",
  Artifacts = "artifacts",
  Feedback = "feedback",
  VoiceChat = "voicechat",
}

export const DEFAULT_SIDEBAR_WIDTH = 288;
export const MIN_SIDEBAR_WIDTH = 200;
export const MAX_SIDEBAR_WIDTH = 600;

export const showLeftSidebarAtom = atomWithStorage<boolean>("showLeftSidebar", true, json<boolean>(), { getOnInit: true });
export const showRightSidebarAtom = atomWithStorage<boolean>("showRightSidebar", true, json<boolean>(), { getOnInit: true });
export const currentSidebarAppAtom = atomWithStorage<string>("currentSidebarApp", SidebarApp.Chat, json<string>(), { getOnInit: true });
export const rightSideBarWidthAtom = atomWithStorage<number>("rightSideBarWidthAtom", DEFAULT_SIDEBAR_WIDTH, json<number>(), { getOnInit: true });

/** Drags in progress; the reader defers relayout while one runs. */
export const sidebarResizeCountAtom = atom(0);
export const isSidebarResizingAtom = atom((get) => get(sidebarResizeCountAtom) > 0);
