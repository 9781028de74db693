// Under automation (WebDriver in end-to-end tests, Playwright in browser
// tests) the page offers a handle to the share session and the recorders, so
// tests can reach them without a book open in the reader. A user's window is
// never under automation: the program allows it only with --automation.
import { appStore } from "../../common";
import { lastTextSelectionAtom, reactionClipSessionAtom, type ReactionClipSession, type TextSelection } from "../../reader";
import { chooseRecorderMimeType, clipExtension, isReactionRecordingSupported } from "./constants";
import type { startReactionRecording, startVoiceReactionRecording } from "./recorders";

declare global {
  interface Window {
    __PELIO_SHARE_TEST__?: unknown;
  }
}

export function installReactionAutomationHandle(): void {
  if (!navigator.webdriver || window.__PELIO_SHARE_TEST__) return;
  window.__PELIO_SHARE_TEST__ = Object.freeze({
    openShareSession: (session: ReactionClipSession | null) => appStore.set(reactionClipSessionAtom, session),
    setTextSelection: (selection: TextSelection | null) => appStore.set(lastTextSelectionAtom, selection),
    chooseRecorderMimeType: (width?: number, height?: number) =>
      chooseRecorderMimeType(null, width && height ? { width, height } : undefined),
    clipExtension,
    isReactionRecordingSupported,
    // The recorders load with the share dialog; the handle fetches them itself.
    startVoiceReactionRecording: async (...args: Parameters<typeof startVoiceReactionRecording>) =>
      (await import("./recorders")).startVoiceReactionRecording(...args),
    startReactionRecording: async (...args: Parameters<typeof startReactionRecording>) => (await import("./recorders")).startReactionRecording(...args),
  });
}
