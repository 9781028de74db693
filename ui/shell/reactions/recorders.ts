// Recording reaction clips in the web view: each frame is drawn on a canvas,
// the canvas is captured with the microphone's sound and encoded by the
// engine's MediaRecorder. Voice clips are then trimmed of silence by playing
// the kept samples again into a second recording.
//
//   const { session } = await startVoiceReactionRecording({ stream, book, onTick });
//   const clip = await session.stop();     // {blob, mimeType, extension, durationMs, ...}
//
// Everything here runs on the page's main thread; a session owns its canvas,
// recorder and (for voice) its audio context, and releases them when it ends.
import { drawBookPane, QUOTE_CARD_HEIGHT, QUOTE_CARD_WIDTH, type QuoteCardBook } from "../cards/quoteCard";
import {
  CAPTURE_FPS,
  chooseRecorderMimeType,
  clipExtension,
  REACTION_BOOK_HEIGHT_RATIO,
  REACTION_MAX_DURATION_MS,
  REACTION_OUTPUT_HEIGHT,
  REACTION_OUTPUT_WIDTH,
  VOICE_DOCK_HEIGHT_RATIO,
  VOICE_MONITOR_DELAY_MS,
  VOICE_PCM_FRAME_MS,
  VOICE_WAVEFORM_BAR_COUNT,
} from "./constants";
import { computeVoiceSilenceTrim, pcmFrames, sampleAnalyserFrame, syntheticLevels, type VoiceFrame } from "./levels";
import { drawVoiceDockPane } from "./voiceDock";

export interface TrimmedRender {
  promise: Promise<ReactionClip>;
  cancel: () => void;
}

export interface ReactionClip {
  blob: Blob;
  mimeType: string;
  extension: "mp4" | "webm";
  durationMs: number;
  waveformPeaks?: number[];
  trimStartMs?: number;
  trimEndMs?: number;
  trimmed?: TrimmedRender | null;
}

export interface RecordingSession {
  getElapsedMs(): number;
  isActive(): boolean;
  stop(): Promise<ReactionClip>;
  cancel(): void;
}

const now = () => performance.now();

function makeCanvas(width: number, height: number, kind: "Video" | "Voice") {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("Could not get canvas 2d context");
  if (typeof canvas.captureStream !== "function") {
    throw new Error(`${kind} recording is not supported on this device (canvas capture unavailable).`);
  }
  return { canvas, ctx };
}

/** The card drawn once into an image of the pane's size, or null to draw it every frame. */
function cardImage(book: QuoteCardBook, width: number, height: number): HTMLCanvasElement | null {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext("2d");
  if (!ctx) return null;
  drawBookPane(ctx, book, width, height);
  return canvas;
}

function createRecorder(stream: MediaStream, mimeType: string, failure: string): MediaRecorder {
  try {
    return new MediaRecorder(stream, mimeType ? { mimeType } : undefined);
  } catch {
    try {
      return new MediaRecorder(stream);
    } catch (error) {
      throw error instanceof Error ? error : new Error(failure);
    }
  }
}

/**
 * Captures the canvas with `audio` and makes its recorder, with the type that
 * suits the canvas's size. When no recorder can be made, stops the capture's
 * video tracks, runs `release` and throws.
 */
function recordCanvas(canvas: HTMLCanvasElement, audio: MediaStreamTrack[], failure: string, release: () => void) {
  const captured = canvas.captureStream(CAPTURE_FPS);
  for (const track of audio) captured.addTrack(track);
  const stopVideoTracks = () => captured.getVideoTracks().forEach((t) => t.stop());
  const mimeType = chooseRecorderMimeType(null, { width: canvas.width, height: canvas.height });
  try {
    return { recorder: createRecorder(captured, mimeType, failure), mimeType, stopVideoTracks };
  } catch (error) {
    release();
    stopVideoTracks();
    throw error;
  }
}

function animate(draw: () => void): () => void {
  let frame = 0;
  let running = true;
  const loop = () => {
    if (!running) return;
    draw();
    frame = requestAnimationFrame(loop);
  };
  loop();
  return () => {
    running = false;
    cancelAnimationFrame(frame);
  };
}

interface SessionParts {
  recorder: MediaRecorder;
  mimeType: string;
  startedAt: number;
  maxDurationMs: number;
  onAutoStop?: (clip: ReactionClip) => void;
  onAutoStopError?: (error: unknown) => void;
  /** Stops drawing and the canvas's tracks; may run more than once. */
  cleanup: () => void;
  /** Runs on cancel, after cleanup. */
  release?: () => void;
  emptyMessage: string;
  finish: (blob: Blob, elapsedMs: number) => ReactionClip;
}

function runSession(parts: SessionParts): RecordingSession {
  const { recorder } = parts;
  const chunks: Blob[] = [];
  let state: "active" | "stopping" | "cancelled" = "active";
  let stopping: Promise<ReactionClip> | null = null;
  let rejectStop: ((error: Error) => void) | null = null;
  let frozenElapsed: number | null = null;
  recorder.ondataavailable = (event) => {
    if (event.data && event.data.size > 0) chunks.push(event.data);
  };
  recorder.start();
  const limit = setTimeout(() => {
    if (state !== "active") return;
    session.stop().then(
      (clip) => {
        if (state !== "cancelled") parts.onAutoStop?.(clip);
      },
      (error) => {
        if (state !== "cancelled") parts.onAutoStopError?.(error);
      },
    );
  }, parts.maxDurationMs);

  const session: RecordingSession = {
    getElapsedMs: () => frozenElapsed ?? now() - parts.startedAt,
    isActive: () => state === "active",
    stop() {
      if (state === "cancelled") return Promise.reject(new Error("Recording cancelled"));
      if (stopping) return stopping;
      if (state !== "active") return Promise.reject(new Error("Recording is not active"));
      state = "stopping";
      clearTimeout(limit);
      const elapsed = now() - parts.startedAt;
      frozenElapsed = elapsed;
      stopping = new Promise<ReactionClip>((resolve, reject) => {
        rejectStop = reject;
        recorder.onerror = () => {
          parts.cleanup();
          reject(new Error("MediaRecorder failed"));
        };
        recorder.onstop = () => {
          if ((state as string) === "cancelled") return reject(new Error("Recording cancelled"));
          parts.cleanup();
          const blob = new Blob(chunks, { type: recorder.mimeType || parts.mimeType || "video/webm" });
          if (blob.size === 0) return reject(new Error(parts.emptyMessage));
          try {
            resolve(parts.finish(blob, elapsed));
          } catch (error) {
            reject(error);
          }
        };
        if (recorder.state !== "inactive") recorder.stop();
        else recorder.onstop(new Event("stop"));
      });
      return stopping;
    },
    cancel() {
      if (state === "cancelled") return;
      state = "cancelled";
      clearTimeout(limit);
      rejectStop?.(new Error("Recording cancelled"));
      try {
        if (recorder.state !== "inactive") recorder.stop();
      } catch {
        // already stopped
      }
      parts.cleanup();
      parts.release?.();
    },
  };
  return session;
}

const clipType = (recorder: MediaRecorder, chosen: string) => recorder.mimeType || chosen || "video/webm";

export interface CameraRecordingOptions {
  stream: MediaStream;
  book: QuoteCardBook;
  onTick?: (elapsedMs: number) => void;
  onAutoStop?: (clip: ReactionClip) => void;
  onAutoStopError?: (error: unknown) => void;
  mirror?: boolean;
  maxDurationMs?: number;
}

export async function startReactionRecording(options: CameraRecordingOptions) {
  const { stream, book, onTick, mirror = true, maxDurationMs = REACTION_MAX_DURATION_MS } = options;
  if (typeof MediaRecorder === "undefined") throw new Error("Video recording is not supported on this device (MediaRecorder missing).");
  const video = document.createElement("video");
  video.muted = true;
  video.playsInline = true;
  video.srcObject = stream;
  await video.play().catch(() => {});
  if (!video.videoWidth) {
    await new Promise<void>((resolve) => {
      const timer = setTimeout(resolve, 1_500);
      video.addEventListener("loadeddata", () => (clearTimeout(timer), resolve()), { once: true });
    });
  }
  const W = REACTION_OUTPUT_WIDTH;
  const H = REACTION_OUTPUT_HEIGHT;
  const bookH = Math.round(H * REACTION_BOOK_HEIGHT_RATIO);
  const { canvas, ctx } = makeCanvas(W, H, "Video");
  const card = cardImage(book, W, bookH);
  const startedAt = now();
  const stopDrawing = animate(() => {
    if (card) ctx.drawImage(card, 0, 0);
    else drawBookPane(ctx, book, W, bookH);
    ctx.fillStyle = "#000";
    ctx.fillRect(0, bookH, W, H - bookH);
    const vw = video.videoWidth;
    const vh = video.videoHeight;
    if (vw && vh) {
      const paneH = H - bookH;
      const scale = Math.max(W / vw, paneH / vh);
      const dw = vw * scale;
      const dh = vh * scale;
      ctx.save();
      ctx.beginPath();
      ctx.rect(0, bookH, W, paneH);
      ctx.clip();
      if (mirror) {
        ctx.translate(W, 0);
        ctx.scale(-1, 1);
      }
      ctx.drawImage(video, (W - dw) / 2, bookH + (paneH - dh) / 2, dw, dh);
      ctx.restore();
    }
    ctx.fillStyle = "rgba(255,255,255,0.35)";
    ctx.fillRect(0, bookH - 1, W, 2);
    onTick?.(now() - startedAt);
  });
  const { recorder, mimeType, stopVideoTracks } = recordCanvas(
    canvas,
    stream.getAudioTracks(),
    "Could not start video recorder",
    stopDrawing,
  );
  const cleanup = () => {
    stopDrawing();
    stopVideoTracks();
  };
  const session = runSession({
    recorder,
    mimeType,
    startedAt,
    maxDurationMs,
    onAutoStop: options.onAutoStop,
    onAutoStopError: options.onAutoStopError,
    cleanup,
    emptyMessage: "Recording produced an empty video. Please try again.",
    finish: (blob, elapsedMs) => {
      const type = clipType(recorder, mimeType);
      return { blob, mimeType: type, extension: clipExtension(type), durationMs: elapsedMs };
    },
  });
  return { session, canvas, video, mimeType };
}

export interface VoiceRecordingOptions {
  stream: MediaStream;
  book: QuoteCardBook;
  onTick?: (elapsedMs: number, levels: number[]) => void;
  onAutoStop?: (clip: ReactionClip) => void;
  onAutoStopError?: (error: unknown) => void;
  maxDurationMs?: number;
}

interface VoiceGraph {
  ctx: AudioContext;
  analyser: AnalyserNode;
  delayed: MediaStreamTrack | null;
  pcm: Float32Array[];
  disconnect: () => void;
}

function buildVoiceGraph(stream: MediaStream): VoiceGraph | null {
  const AudioCtx = window.AudioContext ?? (window as unknown as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext;
  if (!AudioCtx) return null;
  let ctx: AudioContext | null = null;
  try {
    ctx = new AudioCtx();
    const source = ctx.createMediaStreamSource(stream);
    const analyser = ctx.createAnalyser();
    analyser.fftSize = 256;
    analyser.smoothingTimeConstant = 0.72;
    source.connect(analyser);
    const pcm: Float32Array[] = [];
    const processor = ctx.createScriptProcessor(4096, 1, 1);
    processor.onaudioprocess = (event) => pcm.push(new Float32Array(event.inputBuffer.getChannelData(0)));
    const silent = ctx.createGain();
    silent.gain.value = 0;
    source.connect(processor);
    processor.connect(silent);
    silent.connect(ctx.destination);
    const delay = ctx.createDelay(1);
    delay.delayTime.value = VOICE_MONITOR_DELAY_MS / 1000;
    const out = ctx.createMediaStreamDestination();
    source.connect(delay);
    delay.connect(out);
    void ctx.resume().catch(() => {});
    return {
      ctx,
      analyser,
      delayed: out.stream.getAudioTracks()[0] ?? null,
      pcm,
      disconnect: () => {
        processor.onaudioprocess = null;
        try {
          source.disconnect();
        } catch {
          // already disconnected
        }
      },
    };
  } catch {
    void ctx?.close().catch(() => {});
    return null;
  }
}

function joinPcm(blocks: Float32Array[]): Float32Array {
  const out = new Float32Array(blocks.reduce((n, b) => n + b.length, 0));
  let at = 0;
  for (const b of blocks) {
    out.set(b, at);
    at += b.length;
  }
  return out;
}

const IDLE_DOCK_LEVELS = Array.from({ length: VOICE_WAVEFORM_BAR_COUNT }, () => 0.12);

export async function startVoiceReactionRecording(options: VoiceRecordingOptions) {
  const { stream, book, onTick, maxDurationMs = REACTION_MAX_DURATION_MS } = options;
  if (typeof MediaRecorder === "undefined") throw new Error("Voice recording is not supported on this device (MediaRecorder missing).");
  const W = QUOTE_CARD_WIDTH;
  const H = QUOTE_CARD_HEIGHT;
  const dockH = Math.round(H * VOICE_DOCK_HEIGHT_RATIO);
  const paneH = H - dockH;
  const { canvas, ctx } = makeCanvas(W, H, "Voice");
  const graph = buildVoiceGraph(stream);
  const card = cardImage(book, W, paneH);
  const frames: VoiceFrame[] = [];
  const startedAt = now();
  const stopDrawing = animate(() => {
    const elapsed = now() - startedAt;
    const frame = graph ? sampleAnalyserFrame(graph.analyser, elapsed) : { t: elapsed, rms: 0.08, levels: syntheticLevels(elapsed) };
    frames.push(frame);
    if (card) ctx.drawImage(card, 0, 0);
    else drawBookPane(ctx, book, W, paneH);
    let shown = IDLE_DOCK_LEVELS;
    for (let i = frames.length - 1; i >= 0; i--) {
      if (frames[i].t <= elapsed - VOICE_MONITOR_DELAY_MS) {
        shown = frames[i].levels;
        break;
      }
    }
    drawVoiceDockPane(ctx, book, shown, elapsed, maxDurationMs, 0, paneH, W, dockH);
    onTick?.(elapsed, frame.levels);
  });
  const closeAudio = () => void graph?.ctx.close().catch(() => {});
  const { recorder, mimeType, stopVideoTracks } = recordCanvas(
    canvas,
    graph?.delayed ? [graph.delayed] : stream.getAudioTracks(),
    "Could not start voice recorder",
    () => {
      stopDrawing();
      graph?.disconnect();
      closeAudio();
    },
  );
  const cleanup = () => {
    stopDrawing();
    stopVideoTracks();
    graph?.disconnect();
  };
  const finish = (blob: Blob, elapsedMs: number): ReactionClip => {
    const type = clipType(recorder, mimeType);
    const clip: ReactionClip = { blob, mimeType: type, extension: clipExtension(type), durationMs: elapsedMs, trimmed: null };
    const rate = graph?.ctx.sampleRate ?? 0;
    let pcm = graph ? joinPcm(graph.pcm) : new Float32Array(0);
    if (rate > 0) pcm = pcm.subarray(0, Math.max(0, pcm.length - Math.round((rate * VOICE_MONITOR_DELAY_MS) / 1000)));
    const monitorDelay = graph?.delayed ? VOICE_MONITOR_DELAY_MS : 0;
    if (pcm.length > 0 && rate > 0) {
      const keptMs = (pcm.length / rate) * 1000;
      const trim = computeVoiceSilenceTrim(pcmFrames(pcm, rate, VOICE_PCM_FRAME_MS), keptMs);
      clip.waveformPeaks = trim.waveformPeaks;
      clip.trimStartMs = trim.trimStartMs + monitorDelay;
      clip.trimEndMs = Math.min(trim.trimEndMs + monitorDelay, Math.round(elapsedMs));
      if (graph && (trim.trimStartMs > 50 || keptMs - trim.trimEndMs > 50)) {
        clip.trimmed = startTrimmedVoiceRender({
          audioCtx: graph.ctx,
          pcm,
          sampleRate: rate,
          startMs: trim.trimStartMs,
          endMs: trim.trimEndMs,
          book,
          maxDurationMs,
          waveformPeaks: trim.waveformPeaks,
        });
        return clip;
      }
    } else {
      const moved = frames.map((f) => ({ ...f, t: f.t + VOICE_MONITOR_DELAY_MS }));
      const trim = computeVoiceSilenceTrim(moved, elapsedMs);
      clip.waveformPeaks = trim.waveformPeaks;
      clip.trimStartMs = trim.trimStartMs;
      clip.trimEndMs = trim.trimEndMs;
    }
    closeAudio();
    return clip;
  };
  const session = runSession({
    recorder,
    mimeType,
    startedAt,
    maxDurationMs,
    onAutoStop: options.onAutoStop,
    onAutoStopError: options.onAutoStopError,
    cleanup,
    release: closeAudio,
    emptyMessage: "Recording produced an empty clip. Please try again.",
    finish,
  });
  return { session, canvas, mimeType };
}

export interface TrimmedRenderOptions {
  audioCtx: AudioContext;
  pcm: Float32Array;
  sampleRate: number;
  startMs: number;
  endMs: number;
  book: QuoteCardBook;
  maxDurationMs?: number;
  waveformPeaks?: number[];
}

export function startTrimmedVoiceRender(options: TrimmedRenderOptions): TrimmedRender {
  const { audioCtx, pcm, sampleRate, book, maxDurationMs = REACTION_MAX_DURATION_MS } = options;
  let cancelled = false;
  let fail: ((error: Error) => void) | null = null;
  const disposers: (() => void)[] = [];
  const cleanup = () => {
    for (const dispose of disposers.splice(0).reverse()) {
      try {
        dispose();
      } catch {
        // best effort: the rest still runs
      }
    }
    void audioCtx.close().catch(() => {});
  };

  const promise = (async (): Promise<ReactionClip> => {
    const from = Math.max(0, Math.floor((options.startMs / 1000) * sampleRate));
    const to = Math.min(pcm.length, Math.ceil((options.endMs / 1000) * sampleRate));
    if (to <= from) throw new Error("Nothing to render");
    if (audioCtx.state === "suspended") await audioCtx.resume().catch(() => {});
    if (cancelled) throw new Error("Trimmed render cancelled");
    const length = to - from;
    const durationMs = (length / sampleRate) * 1000;
    const buffer = audioCtx.createBuffer(1, length, sampleRate);
    buffer.copyToChannel(pcm.slice(from, to), 0);
    const source = audioCtx.createBufferSource();
    source.buffer = buffer;
    const analyser = audioCtx.createAnalyser();
    analyser.fftSize = 256;
    analyser.smoothingTimeConstant = 0.72;
    const out = audioCtx.createMediaStreamDestination();
    source.connect(analyser);
    source.connect(out);
    disposers.push(() => source.disconnect());

    const W = QUOTE_CARD_WIDTH;
    const H = QUOTE_CARD_HEIGHT;
    const dockH = Math.round(H * VOICE_DOCK_HEIGHT_RATIO);
    const paneH = H - dockH;
    const { canvas, ctx } = makeCanvas(W, H, "Voice");
    const card = cardImage(book, W, paneH);
    let scheduledAt = Infinity;
    const stopDrawing = animate(() => {
      const elapsed = (audioCtx.currentTime - scheduledAt) * 1000;
      const levels = elapsed < 0 || !Number.isFinite(elapsed) ? IDLE_DOCK_LEVELS : sampleAnalyserFrame(analyser, elapsed).levels;
      if (card) ctx.drawImage(card, 0, 0);
      else drawBookPane(ctx, book, W, paneH);
      drawVoiceDockPane(ctx, book, levels, Math.max(0, elapsed), maxDurationMs, 0, paneH, W, dockH);
    });
    disposers.push(stopDrawing);
    const captured = canvas.captureStream(CAPTURE_FPS);
    for (const track of out.stream.getAudioTracks()) captured.addTrack(track);
    disposers.push(() => captured.getTracks().forEach((t) => t.stop()));
    const mimeType = chooseRecorderMimeType(null, { width: W, height: H });
    const recorder = createRecorder(captured, mimeType, "Could not start voice recorder");
    const chunks: Blob[] = [];
    recorder.ondataavailable = (event) => {
      if (event.data && event.data.size > 0) chunks.push(event.data);
    };
    disposers.push(() => {
      if (recorder.state !== "inactive") recorder.stop();
    });
    const stopped = new Promise<void>((resolve, reject) => {
      fail = reject;
      recorder.onstop = () => resolve();
      recorder.onerror = () => reject(new Error("MediaRecorder failed"));
      const timeout = setTimeout(() => reject(new Error("Trimmed render timed out")), durationMs + 5_000);
      disposers.push(() => clearTimeout(timeout));
    });
    recorder.start();
    scheduledAt = audioCtx.currentTime + 0.05;
    source.onended = () => {
      const timer = setTimeout(() => {
        if (recorder.state !== "inactive") recorder.stop();
      }, 150);
      disposers.push(() => clearTimeout(timer));
    };
    source.start(scheduledAt);
    disposers.push(() => {
      try {
        source.stop();
      } catch {
        // not started or already ended
      }
    });
    await stopped;
    if (cancelled) throw new Error("Trimmed render cancelled");
    const type = clipType(recorder, mimeType);
    const blob = new Blob(chunks, { type });
    if (blob.size === 0) throw new Error("Trimmed render produced an empty clip");
    return { blob, mimeType: type, extension: clipExtension(type), durationMs, waveformPeaks: options.waveformPeaks };
  })().finally(cleanup);

  return {
    promise,
    cancel: () => {
      if (cancelled) return;
      cancelled = true;
      fail?.(new Error("Trimmed render cancelled"));
      cleanup();
    },
  };
}
