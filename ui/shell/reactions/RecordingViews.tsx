// The voice dock and the camera area of the share dialog's recording modes.
import { useEffect, useRef, useState } from "react";
import { FiMic, FiRefreshCw, FiPlay, FiPause } from "react-icons/fi";
import { DEFAULT_IDLE_BARS, formatClipTime, REACTION_MAX_DURATION_MS } from "./constants";
import type { RecorderStatus } from "./useReactionRecorder";
import type { ReactionClip } from "./recorders";

function Bars({ levels, lit }: { levels: number[]; lit: number }) {
  return (
    <div className="reaction-bars" aria-hidden="true">
      {levels.map((level, i) => (
        <span key={i} className="reaction-bars__bar" data-lit={i < lit} style={{ height: `${Math.min(22, Math.max(5, level * 22))}px` }} />
      ))}
    </div>
  );
}

function RecordingClock({ elapsedMs }: { elapsedMs: number }) {
  return (
    <span className="reaction-clock">
      <span className="reaction-clock__dot" aria-hidden="true" />
      {formatClipTime(elapsedMs)} / {formatClipTime(REACTION_MAX_DURATION_MS)}
    </span>
  );
}

const Progress = ({ elapsedMs }: { elapsedMs: number }) => (
  <span className="reaction-progress" style={{ width: `${Math.min(100, (elapsedMs / REACTION_MAX_DURATION_MS) * 100)}%` }} />
);

export function VoiceDock(props: { status: RecorderStatus; error: string | null; levels: number[] | null; elapsedMs: number; clip: ReactionClip | null; previewUrl: string | null }) {
  const { status, error, levels, elapsedMs, clip, previewUrl } = props;
  const audio = useRef<HTMLAudioElement | null>(null);
  const [playing, setPlaying] = useState(false);
  const [playedMs, setPlayedMs] = useState(0);
  const start = clip?.trimStartMs ?? 0;
  const end = clip?.trimEndMs ?? clip?.durationMs ?? 0;
  const kept = Math.max(0, end - start);

  useEffect(() => {
    setPlaying(false);
    setPlayedMs(0);
  }, [previewUrl]);

  const toggle = () => {
    const el = audio.current;
    if (!el) return;
    if (playing) {
      el.pause();
      setPlaying(false);
      return;
    }
    if (el.currentTime * 1000 < start || el.currentTime * 1000 >= end) el.currentTime = start / 1000;
    void el.play().then(() => setPlaying(true), () => setPlaying(false));
  };
  const onTime = () => {
    const el = audio.current;
    if (!el) return;
    const at = el.currentTime * 1000;
    if (at >= end) {
      el.pause();
      el.currentTime = start / 1000;
      setPlaying(false);
      setPlayedMs(0);
      return;
    }
    setPlayedMs(Math.max(0, at - start));
  };

  if (status === "error") {
    return (
      <div className="voice-dock" data-status="error">
        <p className="voice-dock__error" role="alert">{error}</p>
      </div>
    );
  }
  const bars = status === "review" && clip?.waveformPeaks ? clip.waveformPeaks : (status === "ready" || status === "recording") && levels ? levels : DEFAULT_IDLE_BARS;
  const lit =
    status === "recording" ? bars.length
    : status === "review" ? (playedMs > 0 && kept > 0 ? Math.round((playedMs / kept) * bars.length) : Math.round(bars.length * 0.35))
    : status === "ready" ? 4
    : 0;
  return (
    <div className="voice-dock" data-status={status}>
      {(status === "boot" || status === "ready") && <FiMic className="voice-dock__badge" aria-hidden="true" />}
      {status === "review" && (
        <button type="button" className="voice-dock__play" aria-label={playing ? "Pause preview" : "Play preview"} onClick={toggle}>
          {playing ? <FiPause /> : <FiPlay />}
        </button>
      )}
      <Bars levels={bars} lit={lit} />
      <span className="voice-dock__status">
        {status === "boot" && "Opening mic…"}
        {status === "ready" && "Mic ready"}
        {status === "recording" && <RecordingClock elapsedMs={elapsedMs} />}
        {status === "review" && `${formatClipTime(playing || playedMs > 0 ? playedMs : kept)} / ${formatClipTime(kept)}`}
      </span>
      {status === "recording" && <Progress elapsedMs={elapsedMs} />}
      {status === "review" && previewUrl && <audio ref={audio} src={previewUrl} onTimeUpdate={onTime} onEnded={() => setPlaying(false)} hidden />}
    </div>
  );
}

export function CameraArea(props: {
  status: RecorderStatus;
  error: string | null;
  stream: MediaStream | null;
  elapsedMs: number;
  mirrored: boolean;
  previewUrl: string | null;
  onFlip: () => void;
}) {
  const { status, error, stream, elapsedMs, mirrored, previewUrl, onFlip } = props;
  const live = useRef<HTMLVideoElement | null>(null);
  const recorded = useRef<HTMLVideoElement | null>(null);
  const [paused, setPaused] = useState(true);
  useEffect(() => {
    if (live.current && live.current.srcObject !== stream) {
      live.current.srcObject = stream;
      if (stream) void live.current.play().catch(() => {});
    }
  }, [stream, status]);

  if (status === "boot" || status === "error") {
    return (
      <div className="camera-area" data-status={status}>
        <p className={status === "error" ? "camera-area__error" : "camera-area__note"} role={status === "error" ? "alert" : undefined}>
          {status === "boot" ? "Opening camera…" : error}
        </p>
      </div>
    );
  }
  if (status === "review" && previewUrl) {
    const toggle = () => {
      const el = recorded.current;
      if (!el) return;
      if (el.paused) void el.play().catch(() => {});
      else el.pause();
    };
    return (
      <div className="camera-area" data-status="review">
        <video ref={recorded} className="camera-area__video" src={previewUrl} playsInline onClick={toggle} onPlay={() => setPaused(false)} onPause={() => setPaused(true)} />
        {paused && (
          <button type="button" className="camera-area__play" aria-label="Play recorded clip" onClick={toggle}>
            <FiPlay />
          </button>
        )}
      </div>
    );
  }
  return (
    <div className="camera-area" data-status={status}>
      <video ref={live} className="camera-area__video" data-mirrored={mirrored} muted playsInline autoPlay />
      <span className="camera-area__chip">{status === "recording" ? <RecordingClock elapsedMs={elapsedMs} /> : "Live"}</span>
      {status === "ready" && (
        <button type="button" className="camera-area__flip" aria-label="Flip camera" onClick={onFlip}>
          <FiRefreshCw />
        </button>
      )}
      {status === "recording" && <Progress elapsedMs={elapsedMs} />}
    </div>
  );
}
