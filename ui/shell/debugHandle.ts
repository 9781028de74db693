// Outside the program (a plain browser, the browser tests) the page offers a
// small handle for the console: the tracked command call and its failure
// tracker, usage events,
// toasts and opening a book. The program's page has none.
import { platformDebugHandle } from "../platform";
import { trackEvent, showToast, type ToastType, activityActions, appStore } from "../common";
import { openBookHandler } from "./AppContent";
import { currentBookIdAtom } from "../reader";

declare global {
  interface Window {
    __PELIO_DEBUG__?: unknown;
  }
}

export function installDebugHandle(): void {
  if (location.protocol === "app:") return;
  window.__PELIO_DEBUG__ = Object.freeze({
    ...platformDebugHandle(),
    trackEvent,
    toast: (message: string, type?: ToastType, title?: string) => showToast(message, type, title),
    activities: activityActions(appStore),
    openBook: (bytes: Uint8Array, bookId: string, metadata?: object, location?: string | number) => openBookHandler?.(bytes, bookId, location ?? 0, metadata),
    currentBookId: () => appStore.get(currentBookIdAtom),
  });
}
