// The "mobile-tts" plug-in and the streaming pipeline commands, as the phone
// paths call them. On the desktop the plug-in answers with stubs and sends no
// events; these wrappers exist for the phone builds.
import { invoke, invokePlugin } from "../core";
import { listen, type UnlistenFn } from "../event";

const PLUGIN = "mobile-tts";

export interface MobileTtsEventPayload {
  requestId?: number;
  sentenceIndex?: number;
  error?: string;
}

export async function mobileTtsIsAvailable(): Promise<boolean> {
  const answer = await invokePlugin<{ available?: boolean }>(PLUGIN, "is_available");
  return answer?.available === true;
}

export function mobileTtsSpeak(payload: { requestId: number; sentences: string[]; startIndex: number; volume: number; rate: number }): Promise<void> {
  return invokePlugin<void>(PLUGIN, "speak", { payload });
}

export function mobileTtsStop(): Promise<void> {
  return invokePlugin<void>(PLUGIN, "stop");
}

export function mobileTtsSetNowPlaying(
  payload: { title: string; subtitle?: string; historyContext?: unknown } | { title: string; historyAck: string[] },
): Promise<void> {
  return invokePlugin<void>(PLUGIN, "set_now_playing", { payload });
}

export function mobileTtsAudioSessionStart(requestId: number): Promise<void> {
  return invokePlugin<void>(PLUGIN, "audio_session_start", { payload: { requestId } });
}

export function mobileTtsAudioSetVolume(volume: number): Promise<void> {
  return invokePlugin<void>(PLUGIN, "audio_set_volume", { payload: { volume } });
}

export function mobileTtsAudioPause(): Promise<void> {
  return invokePlugin<void>(PLUGIN, "audio_pause");
}

export function mobileTtsAudioResume(): Promise<void> {
  return invokePlugin<void>(PLUGIN, "audio_resume");
}

export function mobileTtsAudioStop(): Promise<void> {
  return invokePlugin<void>(PLUGIN, "audio_stop");
}

export async function mobileTtsAudioPosition(): Promise<number> {
  const answer = await invokePlugin<{ positionSeconds?: number }>(PLUGIN, "audio_position");
  return answer?.positionSeconds ?? 0;
}

export interface MobileListeningAnswer {
  historySegments?: string;
  historyError?: string;
  listeningSecondsByDay?: Record<string, number>;
}

export interface HistorySegment {
  id: string;
  [key: string]: unknown;
}

/**
 * Reads the phone's listening report. History segments go to `recordHistory`
 * (the reading history of the connected services) and are acknowledged;
 * `reportHistoryError` hears a report the phone could not produce or we could not read.
 */
export async function mobileTtsListeningTotals(hooks: {
  recordHistory: (segments: HistorySegment[]) => void | Promise<void>;
  reportHistoryError: (error: unknown) => void;
}): Promise<Record<string, number> | undefined> {
  const answer = await invokePlugin<MobileListeningAnswer>(PLUGIN, "audio_position");
  try {
    const segments = JSON.parse(answer?.historySegments ?? "[]") as unknown;
    if (!Array.isArray(segments)) throw new Error("TTS history segments are not a list");
    if (segments.length > 0) {
      await hooks.recordHistory(segments as HistorySegment[]);
      await mobileTtsSetNowPlaying({ title: "", historyAck: (segments as HistorySegment[]).map((s) => s.id) }).catch(() => undefined);
    }
  } catch (error) {
    hooks.reportHistoryError(error);
  }
  if (answer?.historyError) hooks.reportHistoryError(new Error(answer.historyError));
  return answer?.listeningSecondsByDay;
}

export const MOBILE_TTS_SPEECH_EVENTS = ["mobile-tts-start", "mobile-tts-end", "mobile-tts-complete", "mobile-tts-error"] as const;
export const MOBILE_TTS_AUDIO_EVENTS = [
  "mobile-tts-audio-start",
  "mobile-tts-audio-end",
  "mobile-tts-audio-error",
  "mobile-tts-audio-starving",
] as const;

async function listenAll(events: readonly string[], handler: (event: string, payload: MobileTtsEventPayload) => void): Promise<UnlistenFn> {
  const unlisten = await Promise.all(events.map((e) => listen<MobileTtsEventPayload>(e, (m) => handler(e, m.payload ?? {}))));
  return () => unlisten.forEach((u) => u());
}

export function onMobileTtsEvent(handler: (event: string, payload: MobileTtsEventPayload) => void): Promise<UnlistenFn> {
  return listenAll(MOBILE_TTS_SPEECH_EVENTS, handler);
}

export function onMobileTtsAudioEvent(handler: (event: string, payload: MobileTtsEventPayload) => void): Promise<UnlistenFn> {
  return listenAll(MOBILE_TTS_AUDIO_EVENTS, handler);
}

export function onMobileTtsMediaAction(handler: (action: string) => void): Promise<UnlistenFn> {
  return listen<{ action?: string }>("mobile-tts-media-action", (m) => {
    if (m.payload?.action) handler(m.payload.action);
  });
}

export interface PipelineSentence {
  index: number;
  text: string;
}

export interface PipelineStartPayload {
  sentences: PipelineSentence[];
  sid: number;
  modelId: string;
  startIndex: number;
  offsetSeconds: number;
  playbackRate: number;
}

export async function ttsPipelineStart(payload: PipelineStartPayload): Promise<string> {
  const answer = await invoke<{ sessionId: string }>("tts_pipeline_start", { payload });
  return answer.sessionId;
}

export function ttsPipelineAppend(sessionId: string, sentences: PipelineSentence[]): Promise<void> {
  return invoke<void>("tts_pipeline_append", { payload: { sessionId, sentences } });
}

export function ttsPipelineStop(sessionId: string): Promise<void> {
  return invoke<void>("tts_pipeline_stop", { payload: { sessionId } });
}
