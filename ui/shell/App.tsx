// The provider stack inside the reading-history provider: voice rooms around
// the read-aloud session around the root view.
import { VoiceChatProvider } from "../connected";
import { AppContent } from "./AppContent";
import { TtsSessionProvider } from "../read-aloud";

export function App() {
  return (
    <VoiceChatProvider>
      <TtsSessionProvider>
        <AppContent />
      </TtsSessionProvider>
    </VoiceChatProvider>
  );
}
