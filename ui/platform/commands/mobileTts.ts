// The "mobile-tts" plug-in and the streaming pipeline commands, as the phone
// paths call them. On the desktop the plug-in answers with stubs and sends no
// events; these wrappers exist for the phone builds.
import { invoke, invokePlugin } from "../core";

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

export function mobileTtsAudioSessionStart(requestId: number): Promise<void> {
  return invokePlugin<void>(PLUGIN, "audio_session_start", { payload: { requestId } });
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
