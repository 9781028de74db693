// The core's read-aloud commands and events: voice models on disk, the voice
// preview, and the render session (session number, sentence renders, engine
// warm-up and render speed).
import { invoke } from "../core";
import { listen, type EventMessage, type UnlistenFn } from "../event";

/** True when the model's files are on disk. */
export function checkTtsModels(modelId: string): Promise<boolean> {
  return invoke<boolean>("check_tts_models", { modelId });
}

export function downloadTtsModels(modelId: string): Promise<void> {
  return invoke<void>("download_tts_models", { modelId });
}

export function cancelTtsModelDownload(): Promise<void> {
  return invoke<void>("cancel_tts_model_download");
}

export function cleanupAllTtsModels(): Promise<void> {
  return invoke<void>("cleanup_all_tts_models");
}

/** A short sample of a voice: a WAV file in base64. */
export function renderTtsPreview(text: string, sid: number, modelId: string): Promise<string> {
  return invoke<string>("render_tts_preview", { text, sid, modelId });
}

/** The core's progress reports of a model download ("tts-download-progress"). */
export function onTtsDownloadProgress<T>(handler: (message: EventMessage<T>) => void): Promise<UnlistenFn> {
  return listen<T>("tts-download-progress", handler);
}

/** The core's command call, or a stand-in for it in tests. */
export type InvokeFn = <T>(command: string, args?: unknown) => Promise<T>;

export interface RenderTtsSentenceArgs {
  text: string;
  sid: number;
  modelId: string;
  requestId: number;
  renderToken: number;
  playbackRate: number;
  offsetSeconds: number;
  [extra: string]: unknown;
}

/** The commands of a render session, over the core or over `call`. */
export function ttsSessionCommands(call: InvokeFn = invoke) {
  return {
    setActiveId: (id: number) => call<number>("set_active_tts_id", { id }),
    cancelRender: (renderToken: number) => call<void>("cancel_tts_render", { renderToken }),
    /** The model's render identity; the page checks its shape. */
    renderIdentity: (modelId: string) => call<unknown>("get_tts_render_identity", { modelId }),
    renderSentence: (args: RenderTtsSentenceArgs) => call<ArrayBuffer>("render_tts_sentence", args),
    warmEngine: (modelId: string) => call<void>("warm_tts_engine", { modelId }),
    renderSpeed: (modelId: string) => call<number>("get_tts_render_speed", { modelId }),
    /** Whether the machine has a sound server or a sound card to play on. */
    audioOutputAvailable: () => call<boolean>("audio_output_available"),
  };
}

export type TtsSessionCommands = ReturnType<typeof ttsSessionCommands>;
