// The player controls: the play button, the controls panel with speed,
// volume and voice, the persistent player bar and the return button.
import { useAtom, useAtomValue, useSetAtom, useStore } from "jotai";
import { useEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { FiBook, FiChevronDown, FiCrosshair, FiArrowDown, FiArrowUp, FiLoader, FiPause, FiPlay, FiSettings, FiSquare } from "react-icons/fi";
import { Button, TopNavDropdownPanel, selectedTabAtom, settingsPageAtom, settingsSpotlightTargetAtom } from "../../common";
import { foliateViewAtom, readerVisibleAtom } from "../../reader";
import { ttsVisibleTextAtom } from "../session/driver";
import { useTtsVoicePreview } from "../voices/modelDownload";
import { installedModelsAtom } from "../voices/installedModels";
import {
  TTS_MODEL_OPTIONS,
  TTS_PLAYBACK_RATES,
  findFasterTtsModel,
  formatTtsPlaybackRate,
  getVoiceBySpeakerId,
  maxSustainableTtsPlaybackRate,
} from "../voices/models";
import {
  isTtsDownloadingAtom,
  isTtsModelDownloadActiveAtom,
  resolveTtsEngine,
  ttsDownloadProgressAtom,
  ttsModelIdAtom,
  ttsPendingPlayAfterDownloadAtom,
  ttsPlaybackRateAtom,
  ttsReadingAwayAtom,
  ttsRenderSpeedAtom,
  ttsSettingsAtom,
  ttsSpeakerIdAtom,
  ttsStatusAtom,
  ttsVolumeAtom,
} from "../voices/settings";
import { useTtsSession } from "./TtsSessionProvider";
import { TtsVoicePickerModal } from "./TtsVoicePickerModal";
import { asReaderView, shownContents } from "../session/startPoint";
import "./readAloud.css";

function useEngine() {
  return resolveTtsEngine(useAtomValue(ttsSettingsAtom), false);
}

export interface TtsPlayButtonProps {
  className?: string;
  label?: ReactNode;
  onOpenControls?: () => void;
  controlsButtonRef?: RefObject<HTMLButtonElement | null>;
  variant?: "primary" | "secondary" | "ghost";
}

export function TtsPlayButton({ className, label, onOpenControls, controlsButtonRef, variant = "secondary" }: TtsPlayButtonProps) {
  const { status, playPause } = useTtsSession();
  const engine = useEngine();
  const modelId = useAtomValue(ttsModelIdAtom);
  const installed = useAtomValue(installedModelsAtom);
  const visibleText = useAtomValue(ttsVisibleTextAtom);
  const downloadRunning = useAtomValue(isTtsModelDownloadActiveAtom);
  const setPending = useSetAtom(ttsPendingPlayAfterDownloadAtom);
  const setProgress = useSetAtom(ttsDownloadProgressAtom);
  const setWindow = useSetAtom(isTtsDownloadingAtom);
  const present = engine === "native" ? true : (installed[modelId] ?? null);
  const missing = engine === "downloaded" && present === false;

  const onClick = () => {
    if (engine === "downloaded" && present !== true) {
      setPending(true);
      if (!downloadRunning) {
        setProgress(null);
        setWindow(true);
      }
      return;
    }
    void playPause();
  };

  const aria = status === "playing" ? "Pause reading" : status === "buffering" ? "Buffering..." : status === "paused" ? "Resume reading" : "Read aloud";
  const title = missing
    ? "TTS models not installed"
    : status === "buffering"
      ? "Buffering audio..."
      : status === "playing"
        ? "Pause reading"
        : status === "paused"
          ? "Resume reading"
          : "Start reading";
  const icon = status === "playing" ? <FiPause aria-hidden /> : status === "buffering" ? <FiLoader className="tts-spin" aria-hidden /> : <FiPlay aria-hidden />;
  const text = label === undefined ? null : status === "playing" ? "Pause" : status === "paused" ? "Resume" : "Read aloud";
  const button = (
    <Button
      variant={variant}
      size="sm"
      className={["tts-play", onOpenControls ? "tts-play--joined" : null, onOpenControls ? null : className].filter(Boolean).join(" ")}
      aria-label={aria}
      title={title}
      disabled={!visibleText.trim()}
      onClick={onClick}
    >
      {icon}
      {text && <span>{text}</span>}
    </Button>
  );
  if (!onOpenControls) return button;
  return (
    <span className={["tts-play-group", className].filter(Boolean).join(" ")}>
      {button}
      <Button ref={controlsButtonRef as RefObject<HTMLButtonElement>} variant={variant} size="sm" className="tts-play__more" aria-label="TTS controls" title="TTS controls" onClick={onOpenControls}>
        <FiChevronDown aria-hidden />
      </Button>
    </span>
  );
}

function PlaybackRatePicker({ value, maxRate, onChange }: { value: number; maxRate: number; onChange: (rate: number) => void }) {
  return (
    <div role="radiogroup" aria-label="Reading speed" className="tts-rates">
      {TTS_PLAYBACK_RATES.map((r) => (
        <button
          key={r}
          type="button"
          role="radio"
          aria-checked={r === value}
          disabled={r > maxRate && r !== value}
          className="tts-rates__rate"
          onClick={() => onChange(r)}
        >
          {formatTtsPlaybackRate(r)}
        </button>
      ))}
    </div>
  );
}

function VolumeSlider({ value, onChange }: { value: number; onChange: (volume: number) => void }) {
  return (
    <input
      type="range"
      className="tts-volume"
      aria-label="Volume"
      min={0}
      max={100}
      step={1}
      value={Math.round(value * 100)}
      onChange={(e) => onChange(Number(e.target.value) / 100)}
    />
  );
}

export function TtsControlsContent({ onClose }: { onClose?: () => void }) {
  const engine = useEngine();
  const [rate, setRate] = useAtom(ttsPlaybackRateAtom);
  const [volume, setVolume] = useAtom(ttsVolumeAtom);
  const modelId = useAtomValue(ttsModelIdAtom);
  const speakerId = useAtomValue(ttsSpeakerIdAtom);
  const speeds = useAtomValue(ttsRenderSpeedAtom);
  const selectTab = useSetAtom(selectedTabAtom);
  const setReaderVisible = useSetAtom(readerVisibleAtom);
  const setSettingsPage = useSetAtom(settingsPageAtom);
  const setSpotlight = useSetAtom(settingsSpotlightTargetAtom);
  const preview = useTtsVoicePreview();
  const [picking, setPicking] = useState(false);
  const downloaded = engine === "downloaded";
  const maxRate = downloaded ? maxSustainableTtsPlaybackRate(speeds[modelId]) : 2;
  const faster = downloaded && maxRate < 2 ? findFasterTtsModel(modelId, TTS_MODEL_OPTIONS.map((m) => m.id), speeds) : null;
  const fasterName = TTS_MODEL_OPTIONS.find((m) => m.id === faster)?.name;
  const fasterSpeed = faster ? speeds[faster] : undefined;
  const fasterMeasured = typeof fasterSpeed === "number" && Number.isFinite(fasterSpeed) && fasterSpeed > 0;
  const voiceLabel = downloaded ? (getVoiceBySpeakerId(modelId, speakerId)?.label ?? "Default voice") : "System voice";

  const openSettings = () => {
    onClose?.();
    selectTab("settings");
    setReaderVisible(false);
    setSettingsPage("main");
    setSpotlight("tts-voice-model");
  };

  return (
    <div className="tts-controls">
      <section className="tts-controls__block">
        <h3>Speed</h3>
        <PlaybackRatePicker value={rate} maxRate={maxRate} onChange={setRate} />
        {maxRate < 2 && (
          <p className="tts-controls__note">
            {maxRate > 1 ? `This device can read this voice at up to ${formatTtsPlaybackRate(maxRate)}.` : "This device can't read this voice faster than 1x."}
          </p>
        )}
        {maxRate < 2 && fasterName && (
          <p className="tts-controls__note">
            {fasterMeasured
              ? `${fasterName} voices read up to ${formatTtsPlaybackRate(maxSustainableTtsPlaybackRate(fasterSpeed))} here.`
              : `${fasterName} voices may read faster here.`}{" "}
            <button type="button" className="tts-controls__link" onClick={openSettings}>
              Change voice model
            </button>
          </p>
        )}
      </section>
      <section className="tts-controls__block">
        <h3>
          Volume <span className="tts-controls__value">{Math.round(volume * 100)}%</span>
        </h3>
        <VolumeSlider value={volume} onChange={setVolume} />
      </section>
      <section className="tts-controls__voice">
        <span className="tts-controls__voice-label">{voiceLabel}</span>
        {downloaded ? (
          <Button size="sm" aria-label={`Change voice. Current voice: ${voiceLabel}`} onClick={() => setPicking(true)}>
            Change
          </Button>
        ) : (
          <Button size="sm" aria-label="Change system voice in settings" onClick={openSettings}>
            Settings
          </Button>
        )}
      </section>
      <TtsVoicePickerModal isOpen={picking} onClose={() => setPicking(false)} preview={preview} />
    </div>
  );
}

export function TtsControlsPanel({ open, onClose, anchorRef }: { open: boolean; onClose: () => void; anchorRef?: RefObject<HTMLElement | null> }) {
  const store = useStore();
  useEffect(() => {
    if (!open) return;
    const onMessage = (e: MessageEvent) => {
      if ((e.data as { type?: unknown } | null)?.type === "reader-click") onClose();
    };
    const frames: Document[] = [];
    const onFrameClick = () => onClose();
    const timer = setTimeout(() => {
      window.addEventListener("message", onMessage);
      // The reader's documents live in frames inside its shadow root: ask the view for them.
      for (const { doc } of shownContents(asReaderView(store.get(foliateViewAtom)))) {
        doc.addEventListener("click", onFrameClick);
        frames.push(doc);
      }
    }, 500);
    return () => {
      clearTimeout(timer);
      window.removeEventListener("message", onMessage);
      for (const doc of frames) doc.removeEventListener("click", onFrameClick);
    };
  }, [open, onClose, store]);
  return (
    <TopNavDropdownPanel open={open} onClose={onClose} title="Read Aloud" ariaLabel="TTS controls" anchorRef={anchorRef} panelClassName="tts-controls-panel">
      <TtsControlsContent onClose={onClose} />
    </TopNavDropdownPanel>
  );
}

export function PersistentPlayer() {
  const { status, stop, currentBook, openReader, hasOpenBook } = useTtsSession();
  const [controls, setControls] = useState(false);
  const [coverFailed, setCoverFailed] = useState(false);
  const settingsRef = useRef<HTMLButtonElement | null>(null);
  useEffect(() => setCoverFailed(false), [currentBook?.coverUrl]);
  const idle = status === "idle";
  if (!hasOpenBook || idle) return null;
  const cover = currentBook?.coverUrl && !coverFailed ? currentBook.coverUrl : null;
  return (
    <aside className="tts-player" aria-label="Read aloud player">
      <button type="button" className="tts-player__book" aria-label="Return to the open book" onClick={openReader}>
        {cover ? <img src={cover} alt="" onError={() => setCoverFailed(true)} /> : <FiBook aria-hidden className="tts-player__cover-icon" />}
        <span className="tts-player__titles">
          <span className="tts-player__title">{currentBook?.title || "Open book"}</span>
          <span className="tts-player__author">{currentBook?.author || "Return to reading"}</span>
        </span>
      </button>
      <TtsPlayButton />
      <Button ref={settingsRef} size="sm" variant="ghost" aria-label="Read aloud settings" onClick={() => setControls((o) => !o)}>
        <FiSettings aria-hidden />
      </Button>
      <Button size="sm" variant="ghost" aria-label="Stop reading aloud" disabled={idle} onClick={() => void stop()}>
        <FiSquare aria-hidden />
      </Button>
      <TtsControlsPanel open={controls} onClose={() => setControls(false)} anchorRef={settingsRef} />
    </aside>
  );
}

function useTtsReadingAway() {
  return useAtomValue(ttsReadingAwayAtom);
}

export function TtsReturnToReadingButton({ variant, scrolled = false, className }: { variant: "icon" | "rail" | "pill"; scrolled?: boolean; className?: string }) {
  const { returnToReading } = useTtsSession();
  const status = useAtomValue(ttsStatusAtom);
  const away = useTtsReadingAway();
  if (!away || (status !== "playing" && status !== "buffering")) return null;
  const icon = scrolled ? away === "before" ? <FiArrowUp aria-hidden /> : <FiArrowDown aria-hidden /> : <FiCrosshair aria-hidden />;
  const click = () => void returnToReading();
  if (variant === "pill") {
    return (
      <Button variant="primary" size="sm" className={["tts-return", className].filter(Boolean).join(" ")} aria-label="Back to the sentence being read" onClick={click}>
        {icon}
        <span>Back to reading</span>
      </Button>
    );
  }
  return (
    <button
      type="button"
      className={["tts-return-icon", `tts-return-icon--${variant}`, className].filter(Boolean).join(" ")}
      aria-label="Back to the sentence being read"
      title="Back to reading"
      onClick={click}
    >
      {scrolled ? icon : <FiCrosshair aria-hidden size={variant === "rail" ? 22 : 18} />}
    </button>
  );
}
