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

export interface FrameSize {
  width: number;
  height: number;
}

// H.264 levels (level_idc) by the largest frame (macroblocks) and the most
// macroblocks per second they allow.
const H264_LEVEL_LIMITS: Record<number, [maxFrameMbs: number, maxMbsPerSecond: number]> = {
  9: [99, 1_485], 10: [99, 1_485], 11: [396, 3_000], 12: [396, 6_000], 13: [396, 11_880],
  20: [396, 11_880], 21: [792, 19_800], 22: [1_620, 20_250], 30: [1_620, 40_500], 31: [3_600, 108_000],
  32: [5_120, 216_000], 40: [8_192, 245_760], 41: [8_192, 245_760], 42: [8_704, 522_240],
  50: [22_080, 589_824], 51: [36_864, 983_040], 52: [36_864, 2_073_600],
  60: [139_264, 4_177_920], 61: [139_264, 8_355_840], 62: [139_264, 16_711_680],
};

/**
 * False when the type names an H.264 level too small for `frame` at the
 * capture rate. Engines that take the level literally (WebKitGTK's
 * GStreamer encoder) refuse such frames and record a clip without picture.
 */
export function h264LevelFits(mimeType: string, frame: FrameSize, fps = CAPTURE_FPS): boolean {
  const levels = [...mimeType.matchAll(/\bavc[13]\.[0-9a-f]{4}([0-9a-f]{2})\b/gi)].map((m) => parseInt(m[1], 16));
  const mbs = Math.ceil(frame.width / 16) * Math.ceil(frame.height / 16);
  return levels.every((level) => {
    const limits = H264_LEVEL_LIMITS[level];
    return !!limits && mbs <= limits[0] && mbs * fps <= limits[1];
  });
}

/**
 * The first type the engine says it records (and, given the clip's frame
 * size, whose H.264 level can carry it), or "" for the engine's default.
 */
export function chooseRecorderMimeType(isTypeSupported?: ((type: string) => boolean) | null, frame?: FrameSize): string {
  const supported = isTypeSupported ?? (typeof MediaRecorder !== "undefined" ? (t: string) => MediaRecorder.isTypeSupported(t) : null);
  if (!supported) return "";
  for (const type of RECORDER_MIME_TYPES) {
    if (frame && !h264LevelFits(type, frame)) continue;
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
