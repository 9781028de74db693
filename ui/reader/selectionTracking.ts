// Selection tracking in the loaded sections: a drag selection, a touch
// selection that has been still for a moment and a right click on a selection
// open the selection menu; every selection is recorded for the share dialog.
import { useStore } from "jotai";
import { useEffect } from "react";
import { trackEvent } from "../common";
import { currentBookIdAtom } from "./readerState";
import { lastTextSelectionAtom } from "./shareState";
import type { FoliateView } from "./foliateView";
import { selectionMenuAtom, type SelectionSource } from "./readerAtoms";
import { TOUCH_SELECTION_SETTLE_MS } from "./gestures";

export const DRAG_MIN_MOVE_PX = 6;
export const DRAG_REPORT_DELAY_MS = 60;

type Store = ReturnType<typeof useStore>;

export function selectionLengthClass(length: number): "short" | "medium" | "long" {
  return length < 50 ? "short" : length < 250 ? "medium" : "long";
}

interface Options {
  /** Whether a selection of the section document is read-aloud's spoken-sentence highlight. */
  isSpokenSentenceSelection?: (selection: Selection, doc: Document) => boolean;
}

interface Tracker {
  lastReported: string | null;
}

function attach(store: Store, view: FoliateView, doc: Document, index: number, tracker: Tracker, options: Options): () => void {
  const win = doc.defaultView;
  if (!win) return () => {};
  const check = options.isSpokenSentenceSelection;
  const isSpoken = (selection: Selection) => (check ? check(selection, doc) : false);
  let press: { x: number; y: number; changed: boolean; touch: boolean } | null = null;
  let contextMenuCame = false;
  let touchTimer: ReturnType<typeof setTimeout> | null = null;
  let dragTimer: ReturnType<typeof setTimeout> | null = null;
  let lastPointerType = "mouse";

  const current = (includeSpoken = false) => {
    const selection = win.getSelection();
    if (!selection || selection.isCollapsed || selection.rangeCount === 0) return null;
    if (!includeSpoken && isSpoken(selection)) return null;
    const range = selection.getRangeAt(0);
    const text = selection.toString();
    if (text.trim() === "") return null;
    let cfi = "";
    try {
      cfi = view.getCFI(index, range) ?? "";
    } catch {
      cfi = "";
    }
    return { text, cfi, range };
  };
  const bookId = () => store.get(currentBookIdAtom) ?? "";
  const record = (sel: { text: string; cfi: string }) => store.set(lastTextSelectionAtom, { bookId: bookId(), text: sel.text, cfi: sel.cfi });
  const close = () => store.set(selectionMenuAtom, null);

  const report = (x: number, y: number, source: SelectionSource, includeSpoken = false) => {
    const sel = current(includeSpoken);
    if (!sel) {
      close();
      return;
    }
    record(sel);
    const id = store.get(currentBookIdAtom);
    if (id && sel.text !== tracker.lastReported) {
      trackEvent("text_selected", { selectionLength: selectionLengthClass(sel.text.length) });
    }
    tracker.lastReported = sel.text;
    const frame = win.frameElement?.getBoundingClientRect();
    const top = sel.range.getBoundingClientRect().top + (frame?.top ?? 0);
    store.set(selectionMenuAtom, { x: x + (frame?.left ?? 0), y: y + (frame?.top ?? 0), text: sel.text, cfi: sel.cfi, bookId: bookId(), source, selectionTop: top });
  };

  const onPointerDown = (e: PointerEvent) => {
    lastPointerType = e.pointerType;
    contextMenuCame = false;
    // Any press in the text leaves the open menu; a right click on a
    // selection opens it again where it was pressed.
    close();
    if (e.button === 0 && !e.ctrlKey) {
      press = { x: e.clientX, y: e.clientY, changed: false, touch: e.pointerType === "touch" };
      tracker.lastReported = null;
    }
  };
  const onSelectionChange = () => {
    const selection = win.getSelection();
    if (selection && !selection.isCollapsed && isSpoken(selection)) {
      const spoken = current(true);
      if (spoken) record(spoken);
      if (touchTimer) clearTimeout(touchTimer);
      touchTimer = null;
      return;
    }
    if (press) press.changed = true;
    if (lastPointerType === "touch") {
      close();
      if (touchTimer) clearTimeout(touchTimer);
      touchTimer = setTimeout(() => {
        touchTimer = null;
        const sel = current();
        if (!sel) return;
        const rect = sel.range.getBoundingClientRect();
        if (rect.width === 0 && rect.height === 0) return;
        report(rect.left, rect.bottom, "touch");
      }, TOUCH_SELECTION_SETTLE_MS);
    }
    const sel = current();
    if (sel) record(sel);
  };
  const onPointerUp = (e: PointerEvent) => {
    const p = press;
    press = null;
    if (!p || p.touch) return;
    const moved = Math.hypot(e.clientX - p.x, e.clientY - p.y) >= DRAG_MIN_MOVE_PX;
    if (!moved || !p.changed) return;
    const x = e.clientX;
    const y = e.clientY + 10;
    if (dragTimer) clearTimeout(dragTimer);
    dragTimer = setTimeout(() => {
      dragTimer = null;
      if (!contextMenuCame) report(x, y, "drag");
    }, DRAG_REPORT_DELAY_MS);
  };
  const onContextMenu = (e: MouseEvent) => {
    if (lastPointerType === "touch") return;
    const sel = current(true);
    if (!sel) return;
    contextMenuCame = true;
    e.preventDefault();
    report(e.clientX, e.clientY, "contextmenu", true);
  };

  doc.addEventListener("pointerdown", onPointerDown, true);
  doc.addEventListener("selectionchange", onSelectionChange);
  doc.addEventListener("pointerup", onPointerUp, true);
  doc.addEventListener("contextmenu", onContextMenu, true);
  return () => {
    if (touchTimer) clearTimeout(touchTimer);
    if (dragTimer) clearTimeout(dragTimer);
    doc.removeEventListener("pointerdown", onPointerDown, true);
    doc.removeEventListener("selectionchange", onSelectionChange);
    doc.removeEventListener("pointerup", onPointerUp, true);
    doc.removeEventListener("contextmenu", onContextMenu, true);
  };
}

/** Tracks selections in every loaded section of the view. */
export function useSelectionHighlight(view: FoliateView | null, options: Options = {}): void {
  const store = useStore();
  useEffect(() => {
    if (!view) return;
    const tracker: Tracker = { lastReported: null };
    const attached = new Map<Document, () => void>();
    const attachTo = (doc: Document, index: number) => {
      attached.get(doc)?.();
      attached.set(doc, attach(store, view, doc, index, tracker, options));
    };
    const attachOpen = () => {
      try {
        for (const { doc, index } of view.renderer?.getContents?.() ?? []) attachTo(doc, index);
      } catch (error) {
        console.warn("Could not attach selection menus to open sections", error);
      }
    };
    const onLoad = (e: Event) => {
      const { doc, index } = (e as CustomEvent<{ doc: Document; index: number }>).detail;
      attachTo(doc, index);
    };
    view.addEventListener("load", onLoad);
    attachOpen();
    const t1 = setTimeout(attachOpen, 50);
    const t2 = setTimeout(attachOpen, 250);
    return () => {
      clearTimeout(t1);
      clearTimeout(t2);
      view.removeEventListener("load", onLoad);
      for (const detach of attached.values()) detach();
      attached.clear();
      store.set(selectionMenuAtom, null);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [view, store]);
}
