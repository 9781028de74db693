// Sizes, limits, texts and the recorder type choice of reaction clips.
export const REACTION_OUTPUT_WIDTH = 1080;
export const REACTION_OUTPUT_HEIGHT = 1920;
export const REACTION_BOOK_HEIGHT_RATIO = 0.42;
export const VOICE_DOCK_HEIGHT_RATIO = 0.16;
export const REACTION_MAX_DURATION_MS = 30_000;
export const REACTION_MIN_DURATION_MS = 3_000;
export const VOICE_WAVEFORM_BAR_COUNT = 20;
export const VOICE_TRIM_LEAD_IN_MS = 180;
export const VOICE_TRIM_TAIL_MS = 260;
export const VOICE_PCM_FRAME_MS = 20;
export const VOICE_MIN_SPEECH_RUN_MS = 60;
export const VOICE_MONITOR_DELAY_MS = 180;
export const CAPTURE_FPS = 30;

export const DEFAULT_IDLE_BARS = [
  0.34, 0.52, 0.42, 0.28, 0.22, 0.35, 0.48, 0.26, 0.38, 0.62, 0.3, 0.44, 0.25, 0.54, 0.32, 0.4, 0.26, 0.46, 0.3, 0.22,
];

export const FILM_UNAVAILABLE_MESSAGE = "Camera or microphone is not available on this device.";
export const FILM_DENIED_MESSAGE = "Camera or microphone access denied. Please allow both to film a reaction.";
export const VOICE_UNAVAILABLE_MESSAGE = "Microphone is not available on this device.";
export const VOICE_DENIED_MESSAGE = "Microphone access denied. Allow microphone access to record a voice reaction.";
export const RECORDING_UNSUPPORTED_MESSAGE = "Recording is not supported on this device. You can still share the quote card.";

export const RECORDER_MIME_TYPES = [
  "video/mp4;codecs=avc1.42E01E,mp4a.40.2",
  "video/mp4",
  "video/webm;codecs=vp9,opus",
  "video/webm;codecs=vp8,opus",
  "video/webm",
];

/** The first type the engine says it records, or "" for the engine's default. */
export function chooseRecorderMimeType(isTypeSupported?: (type: string) => boolean): string {
  const supported = isTypeSupported ?? (typeof MediaRecorder !== "undefined" ? (t: string) => MediaRecorder.isTypeSupported(t) : null);
  if (!supported) return "";
  for (const type of RECORDER_MIME_TYPES) {
    try {
      if (supported(type)) return type;
    } catch {
      // an engine that throws for a type it does not know: try the next
    }
  }
  return "";
}

export const clipExtension = (mimeType: string): "mp4" | "webm" => (mimeType.includes("mp4") ? "mp4" : "webm");

export function isReactionRecordingSupported(): boolean {
  return (
    typeof MediaRecorder !== "undefined" &&
    typeof HTMLCanvasElement !== "undefined" &&
    typeof HTMLCanvasElement.prototype.captureStream === "function"
  );
}

/** m:ss, as the dock and the review show times. */
export function formatClipTime(ms: number): string {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}
