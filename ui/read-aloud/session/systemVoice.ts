// The system voice: the web view's speech synthesis, a platform adapter of the
// coordinator. It speaks one sentence per call and reports its start, end and
// failure back to the coordinator.
import type { TtsSessionCoordinator } from "./coordinator";
import { platformRenderSpec } from "./renderIdentity";
import type { PlatformAdapter, PlatformSpeakRequest } from "./types";

export const NATIVE_TTS_UNAVAILABLE = "On-device text-to-speech is not available on this device";
export const NATIVE_SPEECH_FAILED = "On-device speech failed";

export type PlatformCallbacks = Pick<TtsSessionCoordinator, "platformAudioStarted" | "platformAudioEnded" | "platformAudioError">;

/** The listening clock of the player; it counts time while speech is audible. */
export interface ListeningClock {
  play(): void;
  stop(): void;
}

const idleClock: ListeningClock = { play() {}, stop() {} };

export function clampVolume(v: number): number {
  return Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 1;
}

interface SystemVoiceOptions {
  coordinator: PlatformCallbacks;
  getVolume: () => number;
  getRate: () => number;
  refillSource: () => Promise<unknown> | void;
  clock?: ListeningClock;
  /** The web view's speech synthesis; absent when the web view has none. */
  speech?: () => SpeechSynthesis | undefined;
  createUtterance?: (text: string) => SpeechSynthesisUtterance;
}

export interface SystemVoiceControls {
  pause(): void;
  resume(): void;
  /** Ignores the end events of the speech being cancelled or paused. */
  suppressEnd(): void;
}

export function createSystemVoiceAdapter(options: SystemVoiceOptions): { adapter: PlatformAdapter; controls: SystemVoiceControls } {
  const clock = options.clock ?? idleClock;
  const speech = options.speech ?? (() => (typeof speechSynthesis === "undefined" ? undefined : speechSynthesis));
  const createUtterance = options.createUtterance ?? ((text: string) => new SpeechSynthesisUtterance(text));
  let utterance: SpeechSynthesisUtterance | null = null;
  let suppressed = false;

  const adapter: PlatformAdapter = {
    renderSpec: () => platformRenderSpec(false, options.getRate()),
    async speak({ ordinal, sentence }: PlatformSpeakRequest) {
      suppressed = false;
      const synth = speech();
      if (!synth || typeof synth.speak !== "function") throw new Error(NATIVE_TTS_UNAVAILABLE);
      const u = createUtterance(sentence.text);
      u.volume = clampVolume(options.getVolume());
      u.rate = options.getRate();
      const mine = () => utterance === u;
      u.onstart = () => {
        if (!mine()) return;
        clock.play();
        options.coordinator.platformAudioStarted(ordinal);
      };
      u.onend = () => {
        if (!mine()) return;
        clock.stop();
        if (!suppressed) options.coordinator.platformAudioEnded(ordinal);
      };
      u.onerror = (event: SpeechSynthesisErrorEvent) => {
        if (!mine()) return;
        clock.stop();
        if (!suppressed) options.coordinator.platformAudioError(new Error(event?.error || NATIVE_SPEECH_FAILED));
      };
      u.onpause = () => clock.stop();
      u.onresume = () => clock.play();
      utterance = u;
      synth.speak(u);
    },
    stop() {
      clock.stop();
      utterance = null;
      suppressed = true;
      speech()?.cancel();
    },
    refillSource: () => options.refillSource(),
  };

  const controls: SystemVoiceControls = {
    pause() {
      suppressed = true;
      speech()?.pause();
    },
    resume() {
      suppressed = false;
      speech()?.resume();
    },
    suppressEnd() {
      suppressed = true;
    },
  };
  return { adapter, controls };
}

/**
 * Speech synthesis in some web views pauses itself when the page is hidden;
 * while reading aloud, coming back resumes it.
 */
export function watchSpeechSynthesisResume(isPlaying: () => boolean, speech: () => SpeechSynthesis | undefined = () => globalThis.speechSynthesis): () => void {
  const wake = () => {
    const synth = speech();
    if (isPlaying() && synth?.paused) synth.resume();
  };
  document.addEventListener("visibilitychange", wake);
  window.addEventListener("focus", wake);
  window.addEventListener("pageshow", wake);
  return () => {
    document.removeEventListener("visibilitychange", wake);
    window.removeEventListener("focus", wake);
    window.removeEventListener("pageshow", wake);
  };
}
