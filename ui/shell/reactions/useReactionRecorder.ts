// The share dialog's recording modes: media access, recording, review and
// the shareable clip. Every mode change and unmount starts a new generation;
// results of an older one are dropped and their media released.
import { useCallback, useEffect, useRef, useState } from "react";
import type { QuoteCardBook } from "../cards/quoteCard";
import type { ToastType } from "../../common";
import { isReactionRecordingSupported, RECORDING_UNSUPPORTED_MESSAGE, REACTION_MIN_DURATION_MS } from "./constants";
import { sampleAnalyserFrame } from "./levels";
import { hasMediaDevices, mediaErrorMessage, requestReactionMedia, stopStream, unavailableMessage, type CameraFacing, type RecordingMode } from "./mediaAccess";
import { startReactionRecording, startVoiceReactionRecording, type ReactionClip, type RecordingSession } from "./recorders";

export type RecorderStatus = "boot" | "ready" | "recording" | "review" | "error";
type Toast = (message: string, type?: ToastType) => unknown;

const messageOf = (error: unknown, fallback: string) =>
  error instanceof Error && error.message ? error.message : typeof error === "string" && error ? error : fallback;
const isCancellation = (error: unknown) => messageOf(error, "") === "Recording cancelled";

function discard(clip: ReactionClip | null): void {
  clip?.trimmed?.cancel();
  clip?.trimmed?.promise.catch(() => {});
}

export function useReactionRecorder(mode: RecordingMode | "card", book: QuoteCardBook, addToast: Toast) {
  const [facing, setFacing] = useState<CameraFacing>("user");
  const [status, setStatus] = useState<RecorderStatus>("ready");
  const [error, setError] = useState<string | null>(null);
  const [stream, setStream] = useState<MediaStream | null>(null);
  const [elapsedMs, setElapsedMs] = useState(0);
  const [levels, setLevels] = useState<number[] | null>(null);
  const [clip, setClip] = useState<ReactionClip | null>(null);
  const [shareClip, setShareClip] = useState<ReactionClip | null>(null);
  const [previewUrl, setPreviewUrl] = useState<string | null>(null);
  const generation = useRef(0);
  const session = useRef<RecordingSession | null>(null);
  const held = useRef<{ stream: MediaStream | null; clip: ReactionClip | null; url: string | null }>({ stream: null, clip: null, url: null });
  const bookRef = useRef(book);
  bookRef.current = book;

  const dropClip = useCallback(() => {
    discard(held.current.clip);
    if (held.current.url) URL.revokeObjectURL(held.current.url);
    held.current.clip = null;
    held.current.url = null;
    setClip(null);
    setShareClip(null);
    setPreviewUrl(null);
  }, []);

  // Media for the mode (and camera side); released when either changes.
  useEffect(() => {
    const mine = ++generation.current;
    setError(null);
    setElapsedMs(0);
    setLevels(null);
    if (mode === "card") {
      setStatus("ready");
      return;
    }
    const fail = (message: string) => {
      setStatus("error");
      setError(message);
    };
    if (!isReactionRecordingSupported()) fail(RECORDING_UNSUPPORTED_MESSAGE);
    else if (!hasMediaDevices()) fail(unavailableMessage(mode));
    else {
      setStatus("boot");
      requestReactionMedia(mode, facing).then(
        (media) => {
          if (generation.current !== mine) return stopStream(media);
          held.current.stream = media;
          setStream(media);
          setStatus("ready");
        },
        (reason) => {
          if (generation.current === mine) fail(mediaErrorMessage(mode, reason));
        },
      );
    }
    return () => {
      generation.current++;
      session.current?.cancel();
      session.current = null;
      stopStream(held.current.stream);
      held.current.stream = null;
      setStream(null);
      dropClip();
    };
  }, [mode, facing, dropClip]);

  // Live levels while the microphone is ready.
  useEffect(() => {
    if (mode !== "voice" || status !== "ready" || !stream) return;
    const AudioCtx = window.AudioContext;
    if (!AudioCtx) return;
    let ctx: AudioContext;
    try {
      ctx = new AudioCtx();
    } catch {
      return;
    }
    let frame = 0;
    try {
      const analyser = ctx.createAnalyser();
      analyser.fftSize = 256;
      analyser.smoothingTimeConstant = 0.75;
      ctx.createMediaStreamSource(stream).connect(analyser);
      void ctx.resume().catch(() => {});
      let shownAt = 0;
      const loop = (at = 0) => {
        if (at - shownAt >= 66) {
          shownAt = at;
          setLevels(sampleAnalyserFrame(analyser, 0).levels);
        }
        frame = requestAnimationFrame(loop);
      };
      loop();
    } catch {
      // no live levels: the idle bars stay
    }
    return () => {
      cancelAnimationFrame(frame);
      void ctx.close().catch(() => {});
    };
  }, [mode, status, stream]);

  const finished = useCallback(
    (result: ReactionClip, mine: number) => {
      session.current = null;
      if (generation.current !== mine) return discard(result);
      if (result.durationMs < REACTION_MIN_DURATION_MS) {
        discard(result);
        addToast("Clip was too short. Record for at least 3 seconds.", "info");
        setStatus("ready");
        return;
      }
      if (result.blob.size === 0) {
        discard(result);
        setStatus("error");
        setError("Recording produced an empty clip. Please try again.");
        return;
      }
      const url = URL.createObjectURL(result.blob);
      held.current.clip = result;
      held.current.url = url;
      setClip(result);
      setPreviewUrl(url);
      setStatus("review");
      if (!result.trimmed) {
        setShareClip(result);
        return;
      }
      result.trimmed.promise.then(
        (trimmed) => {
          if (held.current.clip === result) setShareClip(trimmed);
        },
        (reason) => {
          if (held.current.clip !== result) return;
          console.warn("Trimmed voice render failed, sharing untrimmed", reason);
          setShareClip(result);
        },
      );
    },
    [addToast],
  );

  const start = useCallback(async () => {
    if (mode === "card" || !stream || status !== "ready") return;
    const mine = generation.current;
    setElapsedMs(0);
    setStatus("recording");
    const common = {
      stream,
      book: bookRef.current,
      onAutoStop: (result: ReactionClip) => finished(result, mine),
      onAutoStopError: (reason: unknown) => {
        if (generation.current !== mine || isCancellation(reason)) return;
        setStatus("error");
        setError(messageOf(reason, "Failed to finish recording"));
      },
    };
    // The recorders tick every frame; the dialog needs a tenth of that.
    let shownAt = -Infinity;
    const tick = (ms: number, live?: number[]) => {
      if (ms - shownAt < 100) return;
      shownAt = ms;
      setElapsedMs(ms);
      if (live) setLevels(live);
    };
    try {
      const started =
        mode === "voice"
          ? await startVoiceReactionRecording({ ...common, onTick: tick })
          : await startReactionRecording({ ...common, onTick: tick, mirror: facing === "user" });
      if (generation.current !== mine) return started.session.cancel();
      session.current = started.session;
    } catch (reason) {
      if (generation.current !== mine) return;
      setStatus("error");
      setError(messageOf(reason, "Failed to start recording"));
    }
  }, [mode, stream, status, facing, finished]);

  const stop = useCallback(async () => {
    const current = session.current;
    if (!current) return;
    if (current.getElapsedMs() < REACTION_MIN_DURATION_MS) {
      addToast("Record a few more seconds so the clip is complete", "info");
      return;
    }
    const mine = generation.current;
    try {
      finished(await current.stop(), mine);
    } catch (reason) {
      if (generation.current !== mine || isCancellation(reason)) return;
      session.current = null;
      setStatus("error");
      setError(messageOf(reason, "Failed to finish recording"));
    }
  }, [addToast, finished]);

  /** "Cancel" while recording and "Retake" in review: back to ready. */
  const discardRecording = useCallback(() => {
    session.current?.cancel();
    session.current = null;
    dropClip();
    setElapsedMs(0);
    setStatus(held.current.stream ? "ready" : "boot");
  }, [dropClip]);

  const flip = useCallback(() => setFacing((f) => (f === "user" ? "environment" : "user")), []);

  return { status, error, stream, elapsedMs, levels, clip, shareClip, previewUrl, facing, start, stop, discardRecording, flip };
}
