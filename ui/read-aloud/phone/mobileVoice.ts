// The phone's own voice through the "mobile-tts" plug-in, a platform adapter
// of the coordinator that runs only on a phone: one sentence per call, its
// start, end and failure reported back from the plug-in's events.
import { mobileTtsIsAvailable, mobileTtsSpeak, mobileTtsStop, type MobileTtsEventPayload } from "../../platform";
import { platformRenderSpec } from "../session/renderIdentity";
import { clampVolume, NATIVE_SPEECH_FAILED, NATIVE_TTS_UNAVAILABLE, type PlatformCallbacks } from "../session/systemVoice";
import type { PlatformAdapter, PlatformSpeakRequest } from "../session/types";

interface MobileVoiceOptions {
  coordinator: PlatformCallbacks;
  getRequestId: () => number;
  getVolume: () => number;
  getRate: () => number;
  refillSource: () => Promise<unknown> | void;
  plugin?: {
    isAvailable: () => Promise<boolean>;
    speak: typeof mobileTtsSpeak;
    stop: () => Promise<void>;
  };
}

/** The phone's own voice. Feed it the plug-in's speech events through `handleEvent`. */
export function createMobileVoiceAdapter(options: MobileVoiceOptions): {
  adapter: PlatformAdapter;
  handleEvent: (event: string, payload: MobileTtsEventPayload) => void;
} {
  const plugin = options.plugin ?? { isAvailable: mobileTtsIsAvailable, speak: mobileTtsSpeak, stop: mobileTtsStop };
  let available = false;
  let suppressed = false;

  const adapter: PlatformAdapter = {
    renderSpec: () => platformRenderSpec(true, options.getRate()),
    async speak({ ordinal, sentence }: PlatformSpeakRequest) {
      suppressed = false;
      if (!available) {
        available = await plugin.isAvailable();
        if (!available) throw new Error(NATIVE_TTS_UNAVAILABLE);
      }
      await plugin.speak({
        requestId: options.getRequestId(),
        sentences: [sentence.text],
        startIndex: ordinal,
        volume: clampVolume(options.getVolume()),
        rate: options.getRate(),
      });
    },
    stop() {
      suppressed = true;
      void plugin.stop().catch(() => undefined);
    },
    refillSource: () => options.refillSource(),
  };

  const handleEvent = (event: string, payload: MobileTtsEventPayload) => {
    if (payload.requestId !== options.getRequestId() || typeof payload.sentenceIndex !== "number") {
      if (event !== "mobile-tts-error" || payload.requestId !== options.getRequestId()) return;
    }
    const index = payload.sentenceIndex ?? -1;
    if (event === "mobile-tts-start") options.coordinator.platformAudioStarted(index);
    else if (event === "mobile-tts-end" && !suppressed) options.coordinator.platformAudioEnded(index);
    else if (event === "mobile-tts-error" && !suppressed) options.coordinator.platformAudioError(new Error(payload.error || NATIVE_SPEECH_FAILED));
  };
  return { adapter, handleEvent };
}
