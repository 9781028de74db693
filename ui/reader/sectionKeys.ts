// Page-turn keys inside a section document and on the page itself.
const isTextEntry = (target: EventTarget | null) => {
  const el = target as HTMLElement | null;
  if (!el || typeof el.tagName !== "string") return false;
  return el.tagName === "INPUT" || el.tagName === "TEXTAREA";
};

export interface PageTurns {
  prev: () => void;
  next: () => void;
  openSettings: () => void;
  /** Escape pressed inside the section: the page's own Escape handlers never see it otherwise. */
  escape: () => void;
}

/** The page hears an Escape pressed inside a section frame as its own. */
export function forwardEscape(page: Document): void {
  (page.body ?? page.documentElement).dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", code: "Escape", bubbles: true, cancelable: true }));
}

/** Keys of a loaded section: Command+"," opens the settings; bare arrows turn pages; Escape goes to the page. */
export function attachSectionKeys(doc: Document, turns: PageTurns): () => void {
  const onKey = (e: KeyboardEvent) => {
    if (e.metaKey && e.key === ",") {
      e.preventDefault();
      turns.openSettings();
      return;
    }
    if (e.key === "Escape") {
      turns.escape();
      return;
    }
    if (e.shiftKey || e.metaKey || e.ctrlKey || e.altKey || isTextEntry(e.target)) return;
    if (e.key === "ArrowLeft") {
      e.preventDefault();
      turns.prev();
    } else if (e.key === "ArrowRight") {
      e.preventDefault();
      turns.next();
    }
  };
  doc.addEventListener("keydown", onKey, true);
  return () => doc.removeEventListener("keydown", onKey, true);
}

/** Arrows on the page while the reader is shown; modifiers are not looked at here. */
export function attachPageKeys(win: Window, turns: Pick<PageTurns, "prev" | "next">): () => void {
  const onKey = (e: KeyboardEvent) => {
    if (isTextEntry(e.target)) return;
    if (e.key === "ArrowLeft") {
      e.preventDefault();
      turns.prev();
    } else if (e.key === "ArrowRight") {
      e.preventDefault();
      turns.next();
    }
  };
  // Focus left inside a section frame would keep the page's keys from working.
  const onFocus = () => {
    const active = win.document.activeElement as HTMLElement | null;
    if (active && (active.tagName === "IFRAME" || active.tagName === "FOLIATE-VIEW")) {
      active.blur();
      win.document.body.focus();
    }
  };
  win.addEventListener("keydown", onKey);
  win.addEventListener("focus", onFocus);
  return () => {
    win.removeEventListener("keydown", onKey);
    win.removeEventListener("focus", onFocus);
  };
}
