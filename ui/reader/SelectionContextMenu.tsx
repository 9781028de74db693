// The menu that a text selection opens: Share and Define.
import { useAtom, useAtomValue, useSetAtom } from "jotai";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { api_default, db } from "../connected";
import { useBackButtonClose, isOnlineAtom, useToast, resolvedThemeAtom } from "../common";
import { lastTextSelectionAtom, reactionClipSessionAtom } from "./shareState";
import { defineSelection } from "./define";
import { openBookMetadataAtom, selectionMenuAtom } from "./readerAtoms";
import "./reader.css";

const EDGE_PX = 12;
const DEFAULT_SIZE = { width: 180, height: 96 };
const TOUCH_BOTTOM_ZONE_PX = 200;

export function SelectionContextMenu() {
  const [menu, setMenu] = useAtom(selectionMenuAtom);
  const setSelection = useSetAtom(lastTextSelectionAtom);
  const setShare = useSetAtom(reactionClipSessionAtom);
  const metadata = useAtomValue(openBookMetadataAtom);
  const theme = useAtomValue(resolvedThemeAtom);
  const online = useAtomValue(isOnlineAtom);
  const { user } = db.useAuth();
  const { addToast } = useToast();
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

  useEffect(() => {
    if (!menu) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") setMenu(null);
    };
    const onDown = (e: PointerEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) setMenu(null);
    };
    window.addEventListener("keydown", onKey);
    window.addEventListener("pointerdown", onDown, true);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("pointerdown", onDown, true);
    };
  }, [menu, setMenu]);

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
