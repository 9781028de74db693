// Effects the root view mounts for the whole page: core events, the settings
// shortcut, the keyboard inset and the sidebar rules of narrow windows.
import { useAtom, useSetAtom, useStore } from "jotai";
import { useEffect, useRef, useState } from "react";
import { onTtsDownloadProgress } from "../platform";
import { applyDownloadProgress, type DownloadProgress } from "../read-aloud";
import { readerVisibleAtom } from "../reader";
import { showLeftSidebarAtom, showRightSidebarAtom, selectedTabAtom } from "../common";

export const NARROW_WIDTH = 1024;

export function useIsMobile(width = NARROW_WIDTH): boolean {
  const [narrow, setNarrow] = useState(() => window.innerWidth < width);
  useEffect(() => {
    const onResize = () => setNarrow(window.innerWidth < width);
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, [width]);
  return narrow;
}

export function useDownloadProgressEvents(): void {
  const store = useStore();
  useEffect(() => {
    let alive = true;
    let unlisten: (() => void) | null = null;
    onTtsDownloadProgress<DownloadProgress>((e) => applyDownloadProgress(store, e.payload)).then(
      (u) => {
        if (alive) unlisten = u;
        else u();
      },
      () => {},
    );
    return () => {
      alive = false;
      unlisten?.();
    };
  }, [store]);
}

export function useSettingsShortcut(): void {
  const selectTab = useSetAtom(selectedTabAtom);
  const setReaderVisible = useSetAtom(readerVisibleAtom);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "," || !e.metaKey) return;
      e.preventDefault();
      e.stopPropagation();
      selectTab("settings");
      setReaderVisible(false);
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [selectTab, setReaderVisible]);
}

function isEditable(el: Element | null): boolean {
  if (!el) return false;
  if (el instanceof HTMLTextAreaElement) return true;
  if (el instanceof HTMLInputElement) return !["button", "checkbox", "radio", "submit", "reset", "range", "color", "file"].includes(el.type);
  return (el as HTMLElement).isContentEditable === true;
}

export function useKeyboardInset(): void {
  const largest = useRef(0);
  useEffect(() => {
    const root = document.documentElement;
    const update = () => {
      const vv = window.visualViewport;
      largest.current = Math.max(largest.current, window.innerHeight, vv?.height ?? 0);
      const inset = vv ? Math.max(0, Math.round(largest.current - vv.height - vv.offsetTop)) : 0;
      root.style.setProperty("--app-keyboard-inset", `${inset}px`);
      root.classList.toggle("app-keyboard-focused", isEditable(document.activeElement));
    };
    update();
    const vv = window.visualViewport;
    window.addEventListener("resize", update);
    window.addEventListener("focusin", update);
    window.addEventListener("focusout", update);
    vv?.addEventListener("resize", update);
    vv?.addEventListener("scroll", update);
    return () => {
      window.removeEventListener("resize", update);
      window.removeEventListener("focusin", update);
      window.removeEventListener("focusout", update);
      vv?.removeEventListener("resize", update);
      vv?.removeEventListener("scroll", update);
      root.classList.remove("app-keyboard-focused");
    };
  }, []);
}

/** Narrow windows show one sidebar at a time, and none right after becoming narrow. */
export function useSidebarRules(narrow: boolean) {
  const [left, setLeft] = useAtom(showLeftSidebarAtom);
  const [right, setRight] = useAtom(showRightSidebarAtom);
  const wasNarrow = useRef(narrow);
  useEffect(() => {
    if (narrow && !wasNarrow.current) {
      setLeft(false);
      setRight(false);
    } else if (narrow && left && right) {
      setLeft(false);
    }
    wasNarrow.current = narrow;
  }, [narrow, left, right, setLeft, setRight]);
  return {
    left,
    right,
    toggleLeft: () => {
      const next = !left;
      setLeft(next);
      if (next && narrow) setRight(false);
    },
    toggleRight: () => {
      const next = !right;
      setRight(next);
      if (next && narrow) setLeft(false);
    },
  };
}
