// The reading options the wide toolbar's menu and the narrow sheet share:
// voice chat in the side panel, sharing the selected line, the reader's
// settings.
import { useSetAtom } from "jotai";
import type { ReactNode } from "react";
import { SidebarApp, currentSidebarAppAtom, selectedTabAtom } from "../common";
import type { BookMetadata } from "../read-aloud";
import { readerVisibleAtom } from "../reader";
import { useOpenReactionFromChrome } from "./mountPoints";

export interface MenuActions {
  inCall: boolean;
  startVoiceChat: () => void;
  shareSelection: () => void;
  readerSettings: () => void;
}

interface MenuActionsOptions {
  inCall: boolean;
  showRightSidebar: boolean;
  onToggleRightSidebar: () => void;
  bookMetadata: BookMetadata | null;
  /** Closes whatever menu offered the action. */
  closeMenus: () => void;
}

export function useReaderMenuActions({ inCall, showRightSidebar, onToggleRightSidebar, bookMetadata, closeMenus }: MenuActionsOptions): MenuActions {
  const setSidebarApp = useSetAtom(currentSidebarAppAtom);
  const selectTab = useSetAtom(selectedTabAtom);
  const setReaderVisible = useSetAtom(readerVisibleAtom);
  const openReaction = useOpenReactionFromChrome({ title: bookMetadata?.title, author: bookMetadata?.author, coverUrl: bookMetadata?.coverUrl });
  return {
    inCall,
    startVoiceChat: () => {
      setSidebarApp(SidebarApp.VoiceChat);
      if (!showRightSidebar) onToggleRightSidebar();
      closeMenus();
    },
    shareSelection: () => {
      closeMenus();
      openReaction();
    },
    readerSettings: () => {
      selectTab("settings");
      setReaderVisible(false);
      closeMenus();
    },
  };
}

/** `onChosen` runs after any item's action (the wide menu closes itself with it). */
export function MenuList({ inCall, startVoiceChat, shareSelection, readerSettings, extra, onChosen }: MenuActions & { extra?: ReactNode; onChosen?: () => void }) {
  const choose = (action: () => void) => () => {
    action();
    onChosen?.();
  };
  return (
    <ul className="reader-menu__list">
      {extra}
      <li>
        <button type="button" className="reader-menu__item" onClick={choose(startVoiceChat)}>
          {inCall ? "Open Voice Chat" : "Start Voice Chat"}
        </button>
      </li>
      <li>
        <button type="button" className="reader-menu__item" onClick={choose(shareSelection)}>
          Share Selection
        </button>
      </li>
      <li>
        <button type="button" className="reader-menu__item" onClick={choose(readerSettings)}>
          Reader Settings
        </button>
      </li>
    </ul>
  );
}
