// The provider stack inside the reading-history provider: voice rooms around
// the read-aloud session around the root view. The voice rooms get the
// reader's view and position and the library's book loading from here.
import { VoiceChatProvider, type VoiceHost } from "../connected";
import { AppContent } from "./AppContent";
import { TtsSessionProvider } from "../read-aloud";
import { currentBookIdAtom, foliateViewAtom, lastLocationAtom } from "../reader";
import { loadBookBytes, parseEpubMetadata } from "../library";
import { preloadLazyComponents } from "../common";
import { useEffect } from "react";

const voiceHost: VoiceHost = {
  viewAtom: foliateViewAtom,
  locationAtom: lastLocationAtom,
  currentBookIdAtom,
  loadBookBytes,
  // The cover a shared book takes into the library is the thumbnail the library draws.
  parseEpubMetadata: (bytes) => parseEpubMetadata(bytes, { thumbnail: true }),
};

export function App() {
  // Once the first screen is up, the code of what it leaves out loads, so
  // that the reader or a tray opens without waiting for it.
  useEffect(() => {
    if (typeof requestIdleCallback === "function") {
      const id = requestIdleCallback(preloadLazyComponents, { timeout: 1000 });
      return () => cancelIdleCallback(id);
    }
    const id = setTimeout(preloadLazyComponents, 0);
    return () => clearTimeout(id);
  }, []);
  return (
    <VoiceChatProvider host={voiceHost}>
      <TtsSessionProvider>
        <AppContent />
      </TtsSessionProvider>
    </VoiceChatProvider>
  );
}
