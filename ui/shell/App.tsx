// The provider stack inside the reading-history provider: voice rooms around
// the read-aloud session around the root view. The voice rooms get the
// reader's view and position and the library's book loading from here.
import { VoiceChatProvider, type VoiceHost } from "../connected";
import { AppContent } from "./AppContent";
import { TtsSessionProvider } from "../read-aloud";
import { currentBookIdAtom, foliateViewAtom, lastLocationAtom } from "../reader";
import { loadBookBytes, parseEpubMetadata } from "../library";

const voiceHost: VoiceHost = {
  viewAtom: foliateViewAtom,
  locationAtom: lastLocationAtom,
  currentBookIdAtom,
  loadBookBytes,
  // The cover a shared book takes into the library is the thumbnail the library draws.
  parseEpubMetadata: (bytes) => parseEpubMetadata(bytes, { thumbnail: true }),
};

export function App() {
  return (
    <VoiceChatProvider host={voiceHost}>
      <TtsSessionProvider>
        <AppContent />
      </TtsSessionProvider>
    </VoiceChatProvider>
  );
}
