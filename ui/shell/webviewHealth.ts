// Web-view health: a report the core kept from the last run, and reports of
// stalls in this run, both sent as the usage event "webview_problem". The
// storage probe runs here too, since both watch the web view itself.
//
// The core reloads a page that crashed or hung; the reloaded page starts at
// the library. So that the user learns why, and which book was closed, the
// open book is written down (localStorage, which outlives the web process)
// while it is open, and a start that finds a report names it in a toast.
import { useEffect, useLayoutEffect } from "react";
import { onWebviewHealth, takeWebviewHealthReport, type WebviewHealthReport } from "../platform";
import { trackEvent, reportError, checkWebviewStorage, useToast } from "../common";

export const OPEN_BOOK_KEY = "pelio.health.openBook";

export function reportWebviewProblem(report: WebviewHealthReport): void {
  const data: Record<string, unknown> = { problem: report.problem };
  if ("seconds" in report && (typeof report.seconds === "number" || report.seconds === null)) data.seconds = report.seconds;
  trackEvent("webview_problem", data);
}

function isReport(value: unknown): value is WebviewHealthReport {
  return !!value && typeof value === "object" && typeof (value as { problem?: unknown }).problem === "string";
}

const WHAT_HAPPENED: Record<string, string> = {
  crashed: "crashed",
  memoryLimit: "ran out of memory",
  unresponsive: "stopped responding",
};

/** What a start tells the user of the report the last page left, or null when there is nothing to tell. */
export function reloadNotice(report: WebviewHealthReport, openBookTitle: string | null): string | null {
  const what = WHAT_HAPPENED[report.problem];
  if (!what) return null;
  return openBookTitle
    ? `The page ${what} while “${openBookTitle}” was open, so it was reloaded and the book was closed.`
    : `The page ${what}, so it was reloaded.`;
}

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/** The book that was open when the last page ended, taken once. */
function takeOpenBookTitle(): string | null {
  const store = storage();
  try {
    const text = store?.getItem(OPEN_BOOK_KEY);
    store?.removeItem(OPEN_BOOK_KEY);
    const value: unknown = text ? JSON.parse(text) : null;
    const title = value && typeof value === "object" ? (value as { title?: unknown }).title : null;
    return typeof title === "string" && title.trim() ? title.trim() : null;
  } catch {
    return null;
  }
}

/**
 * Writes down the open book while it is open. A layout effect: it is written
 * before the reader starts reading the book, which is when a book can hang
 * the page.
 */
export function useOpenBookRecord(book: { id: string; title?: string } | null): void {
  const id = book?.id ?? null;
  const title = book?.title ?? null;
  useLayoutEffect(() => {
    if (id === null) return;
    const store = storage();
    try {
      store?.setItem(OPEN_BOOK_KEY, JSON.stringify({ id, title: title ?? "Untitled Book" }));
    } catch {
      // storage full or denied: the notice names no book
    }
    return () => {
      try {
        store?.removeItem(OPEN_BOOK_KEY);
      } catch {
        // as above
      }
    };
  }, [id, title]);
}

export function useWebviewHealth(): void {
  const { addToast } = useToast();
  useEffect(() => {
    let alive = true;
    let unlisten: (() => void) | null = null;
    // Read before this page opens a book of its own.
    const openBookTitle = takeOpenBookTitle();
    void checkWebviewStorage().then((error) => {
      if (error) reportError(error);
    });
    takeWebviewHealthReport().then(
      (report) => {
        if (!isReport(report)) return;
        reportWebviewProblem(report);
        const notice = reloadNotice(report, openBookTitle);
        // It stays: the user may come back to the window long after the reload.
        if (notice) addToast(notice, "error", undefined, { persistent: true });
      },
      () => {},
    );
    onWebviewHealth((e) => {
      if (isReport(e.payload)) reportWebviewProblem(e.payload);
    }).then(
      (u) => {
        if (alive) unlisten = u;
        else u();
      },
      () => {},
    );
    return () => {
      alive = false;
      try {
        unlisten?.();
      } catch {
        // already gone
      }
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}
