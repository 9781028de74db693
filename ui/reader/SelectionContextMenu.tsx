// The menu that a text selection opens: Share and Define.
import { useAtom, useAtomValue, useSetAtom } from "jotai";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { api_default, db } from "../connected";
import { useBackButtonClose, isOnlineAtom, useToast, resolvedThemeAtom } from "../common";
import { lastTextSelectionAtom, reactionClipSessionAtom } from "./shareState";
import { foliateViewAtom, readerVisibleAtom } from "./readerState";
import { defineSelection } from "./define";
import type { FoliateView } from "./foliateView";
import { openBookMetadataAtom, selectionMenuAtom } from "./readerAtoms";
import "./reader.css";

const EDGE_PX = 12;
const DEFAULT_SIZE = { width: 180, height: 96 };
const TOUCH_BOTTOM_ZONE_PX = 200;
const DIALOGS = '[role="dialog"], [role="alertdialog"], dialog[open]';

export function SelectionContextMenu() {
  const [menu, setMenu] = useAtom(selectionMenuAtom);
  const setSelection = useSetAtom(lastTextSelectionAtom);
  const setShare = useSetAtom(reactionClipSessionAtom);
  const metadata = useAtomValue(openBookMetadataAtom);
  const theme = useAtomValue(resolvedThemeAtom);
  const online = useAtomValue(isOnlineAtom);
  const { user } = db.useAuth();
  const { addToast } = useToast();
  const view = useAtomValue(foliateViewAtom) as FoliateView | undefined | null;
  const readerVisible = useAtomValue(readerVisibleAtom);
  const ref = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState(DEFAULT_SIZE);
  useBackButtonClose(menu !== null, () => setMenu(null));

  useLayoutEffect(() => {
    if (!menu || !ref.current) return;
    const r = ref.current.getBoundingClientRect();
    if (r.width && r.height && (r.width !== size.width || r.height !== size.height)) setSize({ width: r.width, height: r.height });
    if (menu.source !== "drag" && menu.source !== "touch") ref.current.querySelector<HTMLButtonElement>("button")?.focus();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [menu]);

  // The menu belongs to a selection on screen: it closes once the user leaves
  // it (Escape, a press elsewhere, a dialog opening) or once the text moves
  // away under it (a resize, a scroll, a page turn, the reader hidden).
  const open = menu !== null;
  useEffect(() => {
    if (!open) return;
    const close = () => setMenu(null);
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      close();
    };
    const onDown = (e: PointerEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) close();
    };
    const isDialog = (node: Node) =>
      node instanceof Element && (node.matches(DIALOGS) || node.querySelector(DIALOGS) !== null) && !ref.current?.contains(node);
    const dialogs = new MutationObserver((records) => {
      if (records.some((r) => [...r.addedNodes].some(isDialog))) close();
    });
    dialogs.observe(document.body, { childList: true, subtree: true });
    // The view also reports scrolls and relocations that leave the text
    // where it is (a selection brought into view): only a move counts.
    const renderer = view?.renderer;
    const startAt = renderer?.start;
    const cfiAt = view?.lastLocation?.cfi;
    const onScroll = () => {
      if (typeof startAt !== "number" || Math.abs((renderer?.start ?? startAt) - startAt) > 1) close();
    };
    const onRelocate = (e: Event) => {
      if ((e as CustomEvent<{ cfi?: string }>).detail?.cfi !== cfiAt) close();
    };
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("pointerdown", onDown, true);
    window.addEventListener("resize", close);
    renderer?.addEventListener("scroll", onScroll);
    view?.addEventListener("relocate", onRelocate);
    return () => {
      dialogs.disconnect();
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("pointerdown", onDown, true);
      window.removeEventListener("resize", close);
      renderer?.removeEventListener("scroll", onScroll);
      view?.removeEventListener("relocate", onRelocate);
    };
  }, [open, view, setMenu]);
  useEffect(() => {
    if (!readerVisible) setMenu(null);
  }, [readerVisible, setMenu]);

  if (!menu) return null;

  let style: React.CSSProperties;
  if (menu.source === "touch") {
    const nearBottom = menu.y > window.innerHeight - TOUCH_BOTTOM_ZONE_PX;
    style = nearBottom
      ? { left: "50%", transform: "translateX(-50%)", top: "calc(env(safe-area-inset-top, 0px) + 12px)" }
      : { left: "50%", transform: "translateX(-50%)", bottom: "calc(env(safe-area-inset-bottom, 0px) + 88px)" };
  } else {
    const left = Math.min(Math.max(EDGE_PX, menu.x), window.innerWidth - size.width - EDGE_PX);
    const top = Math.min(Math.max(EDGE_PX, menu.y), window.innerHeight - size.height - EDGE_PX);
    style = { left, top };
  }

  const share = () => {
    setSelection({ bookId: menu.bookId, text: menu.text, cfi: menu.cfi });
    setShare({
      quote: menu.text,
      title: metadata?.title ?? "",
      author: metadata?.author ?? null,
      coverUrl: metadata?.coverUrl ?? null,
      cfi: menu.cfi,
      dark: theme === "dark",
    });
    setMenu(null);
  };
  const define = () =>
    void defineSelection(menu.text, {
      user,
      online,
      toast: addToast,
      define: (word, token) => api_default.define.post({ word }, { headers: { token } }),
      closeMenu: () => setMenu(null),
    });

  return (
    <div ref={ref} className="selection-menu" data-source={menu.source} role="menu" aria-label="Selection" style={style}>
      <button type="button" role="menuitem" className="selection-menu__item" onClick={share}>
        Share
      </button>
      <button type="button" role="menuitem" className="selection-menu__item" onClick={define}>
        Define
      </button>
    </div>
  );
}
