// The phone path of the downloaded voices: the core's streaming pipeline
// renders, the "mobile-tts" plug-in plays its chunk files. Every operation
// runs in one chain so plug-in and command calls never overlap.
import type { TtsSessionCoordinator } from "../session/coordinator";
import {
  mobileTtsAudioPause,
  mobileTtsAudioPosition,
  mobileTtsAudioResume,
  mobileTtsAudioSessionStart,
  mobileTtsAudioStop,
  ttsPipelineAppend,
  ttsPipelineStart,
  ttsPipelineStop,
  type MobileTtsEventPayload,
  type PipelineSentence,
  type PipelineStartPayload,
} from "../../platform";
import { pipelineRenderSpec, type RenderIdentity } from "../session/renderIdentity";
import type { PlatformAdapter, PlatformSpeakRequest } from "../session/types";

type PipelineCoordinator = Pick<
  TtsSessionCoordinator,
  "sourceSentences" | "platformAudioStarted" | "platformAudioEnded" | "platformAudioCompletedAfterCancel" | "platformAudioError"
>;

interface PipelineCommands {
  start: (payload: PipelineStartPayload) => Promise<string>;
  append: (sessionId: string, sentences: PipelineSentence[]) => Promise<void>;
  stop: (sessionId: string) => Promise<void>;
}

interface PipelineAudio {
  sessionStart: (requestId: number) => Promise<void>;
  pause: () => Promise<void>;
  resume: () => Promise<void>;
  stop: () => Promise<void>;
}

interface NativePipelineOptions {
  coordinator: PipelineCoordinator;
  getVoice: () => { modelId: string; speakerId: number };
  /** The core's render identity (TtsRenderClient.renderIdentity), asked before the adapter is made. */
  renderIdentity: RenderIdentity;
  getPlaybackRate?: () => number;
  getPlayerPosition?: () => Promise<number>;
  /** Raises the core's session number (set_active_tts_id) and answers it. */
  reserveRequestId: () => Promise<number>;
  /** Loads the next book section into the coordinator's source. */
  prewarmSource: () => Promise<unknown>;
  allowNativeEvents: () => void;
  /** True while the driver ignores plug-in events (after a pause or stop). */
  eventsSuppressed?: () => boolean;
  commands?: PipelineCommands;
  audio?: PipelineAudio;
}

interface NativePipelineControls {
  hardStop: () => Promise<void>;
  refillSource: () => Promise<void>;
  appendNewSentences: () => Promise<void>;
  /** Feed the plug-in's audio events here. */
  handleAudioEvent: (event: string, payload: MobileTtsEventPayload) => void;
  readonly requestId: number;
}

export function createNativePipelineAdapter(options: NativePipelineOptions): { adapter: PlatformAdapter; controls: NativePipelineControls } {
  const commands = options.commands ?? { start: ttsPipelineStart, append: ttsPipelineAppend, stop: ttsPipelineStop };
  const audio = options.audio ?? {
    sessionStart: mobileTtsAudioSessionStart,
    pause: mobileTtsAudioPause,
    resume: mobileTtsAudioResume,
    stop: mobileTtsAudioStop,
  };
  const getRate = options.getPlaybackRate ?? (() => 1);
  const getPosition = options.getPlayerPosition ?? mobileTtsAudioPosition;
  const suppressed = options.eventsSuppressed ?? (() => false);
  const coordinator = options.coordinator;

  let chain: Promise<unknown> = Promise.resolve();
  const serial = <T>(step: () => Promise<T>): Promise<T> => {
    const run = chain.then(step, step);
    chain = run.catch(() => undefined);
    return run;
  };

  let started = false;
  let hardStopped = false;
  let sessionId: string | null = null;
  let requestId = 0;
  let lastAppended = -1;
  let lastSpoken = -1;
  let paused = false;
  let pausedOrdinal = -1;
  let voiceKey = "";
  let rateAtStart = 1;
  let startPoint = { ordinal: 0, offsetSeconds: 0 };
  let refilling: Promise<void> | null = null;

  const currentVoiceKey = () => {
    const v = options.getVoice();
    return `${v.modelId}:${v.speakerId}`;
  };

  const sentencesFrom = (ordinal: number): PipelineSentence[] =>
    coordinator.sourceSentences.slice(ordinal).map((s, i) => ({ index: ordinal + i, text: s.text }));

  async function stopSession(): Promise<void> {
    const id = sessionId;
    sessionId = null;
    if (id) await commands.stop(id).catch(() => undefined);
  }

  async function startAt(ordinal: number, offsetSeconds = 0): Promise<void> {
    const voice = options.getVoice();
    const rate = getRate();
    const sentences = sentencesFrom(ordinal);
    if (sentences.length === 0) throw new Error("No text to read");
    await stopSession();
    requestId = await options.reserveRequestId();
    options.allowNativeEvents();
    await audio.sessionStart(requestId);
    try {
      sessionId = await commands.start({
        sentences,
        sid: voice.speakerId,
        modelId: voice.modelId,
        startIndex: ordinal,
        offsetSeconds,
        playbackRate: rate,
      });
    } catch (error) {
      await audio.stop().catch(() => undefined);
      throw error;
    }
    lastAppended = ordinal + sentences.length - 1;
    voiceKey = `${voice.modelId}:${voice.speakerId}`;
    rateAtStart = rate;
    startPoint = { ordinal, offsetSeconds };
    started = true;
    paused = false;
  }

  async function positionOf(ordinal: number): Promise<number> {
    if (!(paused && pausedOrdinal === ordinal && voiceKey === currentVoiceKey())) return 0;
    const base = startPoint.ordinal === ordinal ? startPoint.offsetSeconds : 0;
    let played = 0;
    try {
      played = await getPosition();
    } catch {
      played = 0;
    }
    if (!(Number.isFinite(played) && played > 0)) played = 0;
    return base + played * rateAtStart;
  }

  async function appendNewSentences(): Promise<void> {
    if (!started || !sessionId) return;
    const fresh = sentencesFrom(lastAppended + 1);
    if (fresh.length === 0) return;
    try {
      await commands.append(sessionId, fresh);
      lastAppended += fresh.length;
    } catch {
      // A failed append leaves the pipeline playing what it has.
    }
  }

  const adapter: PlatformAdapter = {
    renderSpec: () => {
      const v = options.getVoice();
      return pipelineRenderSpec(options.renderIdentity, v.modelId, v.speakerId, getRate());
    },
    speak: ({ ordinal, resume }: PlatformSpeakRequest) =>
      serial(async () => {
        if (hardStopped) return;
        lastSpoken = ordinal;
        if (!started) return startAt(ordinal);
        if (voiceKey !== currentVoiceKey() || rateAtStart !== getRate()) return startAt(ordinal, await positionOf(ordinal));
        if (paused) {
          if (resume && ordinal >= pausedOrdinal) {
            options.allowNativeEvents();
            await audio.resume();
            paused = false;
            return;
          }
          if (resume) return startAt(ordinal);
        }
        if (ordinal > lastAppended) await appendNewSentences();
      }),
    stop: () => {
      void serial(async () => {
        if (hardStopped || !started) return;
        await audio.pause().catch(() => undefined);
        paused = true;
        pausedOrdinal = lastSpoken;
      });
    },
    refillSource: () => controls.refillSource(),
  };

  const controls: NativePipelineControls = {
    hardStop: () =>
      serial(async () => {
        hardStopped = true;
        await stopSession();
        started = false;
        await audio.stop().catch(() => undefined);
      }),
    refillSource: () =>
      serial(async () => {
        await options.prewarmSource().catch(() => undefined);
        await appendNewSentences();
      }),
    appendNewSentences: () => serial(appendNewSentences),
    handleAudioEvent(event, payload) {
      if (payload.requestId !== requestId || hardStopped) return;
      const index = payload.sentenceIndex ?? -1;
      switch (event) {
        case "mobile-tts-audio-start":
          if (!suppressed()) {
            lastSpoken = index;
            coordinator.platformAudioStarted(index);
          }
          break;
        case "mobile-tts-audio-end":
          if (!coordinator.platformAudioEnded(index)) coordinator.platformAudioCompletedAfterCancel(index);
          break;
        case "mobile-tts-audio-error":
          if (!suppressed()) coordinator.platformAudioError(new Error(payload.error || "Audio playback failed"));
          break;
        case "mobile-tts-audio-starving":
          refilling ??= controls.refillSource().finally(() => {
            refilling = null;
          });
          break;
      }
    },
    get requestId() {
      return requestId;
    },
  };
  return { adapter, controls };
}
