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
}

/** Keys of a loaded section: Command+"," opens the settings; bare arrows turn pages. */
export function attachSectionKeys(doc: Document, turns: PageTurns): () => void {
  const onKey = (e: KeyboardEvent) => {
    if (e.metaKey && e.key === ",") {
      e.preventDefault();
      turns.openSettings();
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

/** Arrows on the page while a book is open; modifiers are not looked at here. */
export function attachPageKeys(win: Window, turns: Omit<PageTurns, "openSettings">): () => void {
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
