import { useAtomValue, useSetAtom } from "jotai";
import { useLayoutEffect, useRef, useState, type CSSProperties } from "react";
import { TOAST_HOST_ID, loadingActivitiesAtom, readerToastsReachAtom, useToast, type ToastType } from "../common";
import { readerVisibleAtom } from "../reader";

const ICONS: Record<Exclude<ToastType, "loading">, string> = { error: "\u26a0", success: "\u2714", info: "\u2139" };

// Toasts stand at the foot of the content column, never over the rails: on
// the tabs at its bottom right, in the reader centred under the book's text.
const SHELL_MARGIN_PX = 16;
const READER_GAP_PX = 4;

function measure(inReader: boolean): CSSProperties | undefined {
  if (inReader) {
    const page = document.querySelector(".app-reader .reader-page");
    const book = page?.querySelector(".foliate-reader");
    if (!page || !book) return undefined;
    const p = page.getBoundingClientRect();
    const b = book.getBoundingClientRect();
    // Above the dock of a narrow reader when it shows.
    const dock = page.querySelector('.reader-dock[data-shown="true"]')?.getBoundingClientRect();
    const bottom = dock && dock.height > 0 ? window.innerHeight - dock.top + READER_GAP_PX : window.innerHeight - p.bottom + READER_GAP_PX;
    return { left: b.left, right: window.innerWidth - b.right, bottom };
  }
  const content = document.querySelector(".shell-content")?.getBoundingClientRect();
  return content ? { left: content.left + SHELL_MARGIN_PX, right: window.innerWidth - content.right + SHELL_MARGIN_PX } : undefined;
}

/** The column's edges, following the window and the reader's layout. */
function usePlace(inReader: boolean): CSSProperties | undefined {
  const [place, setPlace] = useState<CSSProperties | undefined>(undefined);
  useLayoutEffect(() => {
    const update = () =>
      setPlace((old) => {
        const next = measure(inReader);
        return JSON.stringify(old) === JSON.stringify(next) ? old : next;
      });
    update();
    const observer = new ResizeObserver(update);
    for (const selector of [".shell-content", ".app-reader .reader-page", ".app-reader .foliate-reader", ".app-reader .reader-dock"]) {
      const el = document.querySelector(selector);
      if (el) observer.observe(el);
    }
    window.addEventListener("resize", update);
    return () => {
      observer.disconnect();
      window.removeEventListener("resize", update);
    };
  }, [inReader]);
  return place;
}

export function ToastContainer() {
  const { toasts, dismissToast, pauseToast, resumeToast } = useToast();
  const trayShowing = useAtomValue(loadingActivitiesAtom).length > 0;
  const inReader = useAtomValue(readerVisibleAtom);
  const place = usePlace(inReader);
  const column = useRef<HTMLDivElement>(null);
  const setReach = useSetAtom(readerToastsReachAtom);

  // In the reader, tell the page how far up the toasts reach (read-aloud's
  // notices join the column too, so its own size is what counts).
  useLayoutEffect(() => {
    const el = column.current;
    if (!el || !inReader) return;
    const report = () => {
      const page = document.querySelector(".app-reader .reader-page")?.getBoundingClientRect();
      const box = el.getBoundingClientRect();
      setReach(page && box.height > 0 ? Math.max(0, Math.ceil(page.bottom - box.top)) : 0);
    };
    const observer = new ResizeObserver(report);
    observer.observe(el);
    report();
    return () => {
      observer.disconnect();
      setReach(0);
    };
  }, [inReader, place, setReach]);

  return (
    <div id={TOAST_HOST_ID} ref={column} className="toast-container" data-place={inReader ? "reader" : "shell"} data-raised={trayShowing} style={place}>
      {toasts.map((toast) => (
        <div
          key={toast.id}
          className="toast"
          role={toast.type === "error" ? "alert" : "status"}
          data-type={toast.type}
          data-toast-id={toast.id}
          onMouseEnter={() => pauseToast(toast.id)}
          onMouseLeave={() => resumeToast(toast.id)}
        >
          {toast.type === "loading" ? <span className="spinner" aria-hidden /> : <span aria-hidden>{ICONS[toast.type]}</span>}
          <div className="toast__body">
            {toast.title !== undefined && <div className="toast__title">{toast.title}</div>}
            <div className="toast__message">{toast.message}</div>
          </div>
          <button type="button" className="toast__dismiss" aria-label="Dismiss toast" onClick={() => dismissToast(toast.id)}>
            {"\u2715"}
          </button>
        </div>
      ))}
    </div>
  );
}
