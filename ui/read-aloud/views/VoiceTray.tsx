// The Voice tray of the settings page: system voice or Pelio voices, the
// voices of the current model with samples, and the model choice with its
// download. The settings page wraps it in its tray frame titled "Voice".
import { useAtom, useAtomValue } from "jotai";
import { useEffect, useRef, useState } from "react";
import { FiCheck, FiPause, FiPlay } from "react-icons/fi";
import { Button, isOnlineAtom, settingsSpotlightTargetAtom } from "../../common";
import { OFFLINE_DOWNLOAD_NOTE, useTtsModelDownload, useTtsVoicePreview, progressPercent } from "../voices/modelDownload";
import { TTS_MODEL_OPTIONS, getVoicesForModel } from "../voices/models";
import { ttsModelIdAtom, ttsSpeakerIdAtom, type TtsEngine } from "../voices/settings";
import "./readAloud.css";

export interface VoiceTrayProps {
  open: boolean;
  onClose?: () => void;
  engine: TtsEngine;
  onEngineChange: (engine: TtsEngine) => void;
  device: "computer" | "phone";
}

const SPOTLIGHT_MS = 1_600;

export function VoiceTray({ open, engine, onEngineChange, device }: VoiceTrayProps) {
  const [modelId, setModelId] = useAtom(ttsModelIdAtom);
  const [speakerId, setSpeakerId] = useAtom(ttsSpeakerIdAtom);
  const spotlight = useAtomValue(settingsSpotlightTargetAtom);
  const online = useAtomValue(isOnlineAtom);
  const download = useTtsModelDownload({ enabled: open && engine === "downloaded", modelId });
  const preview = useTtsVoicePreview();
  const modelBlock = useRef<HTMLDivElement | null>(null);
  const [highlighted, setHighlighted] = useState(false);
  const { stopPreview } = preview;

  useEffect(() => {
    if (!open) stopPreview();
  }, [open, stopPreview]);

  useEffect(() => {
    if (!open || spotlight !== "tts-voice-model") return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      modelBlock.current?.scrollIntoView?.({ block: "center" });
      setHighlighted(true);
      timer = setTimeout(() => setHighlighted(false), SPOTLIGHT_MS);
    });
    return () => {
      cancelAnimationFrame(frame);
      if (timer) clearTimeout(timer);
    };
  }, [open, spotlight]);

  if (engine === "native") {
    return (
      <div className="voice-tray">
        <p className="voice-tray__text">
          Your {device} reads aloud with its own voice. You can change that voice in your {device}'s settings.
        </p>
        <Button
          variant="primary"
          onClick={() => {
            stopPreview();
            onEngineChange("downloaded");
          }}
        >
          Use Pelio voices
        </Button>
        <p className="voice-tray__note">Pelio voices sound more natural and work offline.</p>
      </div>
    );
  }

  const { ui } = download;
  const ready = ui.isReady;
  const progress = download.downloadProgress;
  return (
    <div className="voice-tray">
      <ul className="voice-tray__voices" aria-label="Voices">
        {getVoicesForModel(modelId).map((v) => {
          const loading = preview.loadingSpeakerId === v.speakerId;
          const playing = preview.playingSpeakerId === v.speakerId;
          const selected = v.speakerId === speakerId;
          return (
            <li key={v.key} className="voice-tray__voice" data-selected={selected || undefined}>
              <button
                type="button"
                className="voice-tray__sample"
                disabled={!ready}
                aria-label={playing ? `Stop ${v.label}` : `Play a sample of ${v.label}`}
                onClick={() => void preview.previewVoice({ modelId, speakerId: v.speakerId })}
              >
                {loading || playing ? <FiPause aria-hidden /> : <FiPlay aria-hidden />}
              </button>
              <button
                type="button"
                className="voice-tray__pick"
                aria-pressed={selected}
                onClick={() => {
                  setSpeakerId(v.speakerId);
                  if (ready && !playing) void preview.previewVoice({ modelId, speakerId: v.speakerId });
                }}
              >
                <span className="voice-tray__label">{v.label}</span>
                <span className="voice-tray__description">
                  {loading ? "Getting a sample ready" : playing ? "Playing a sample" : v.description.replace(" / ", ", ")}
                </span>
                {selected && <FiCheck className="voice-tray__check" aria-hidden />}
              </button>
            </li>
          );
        })}
      </ul>
      <div ref={modelBlock} className="voice-tray__model" data-spotlight={highlighted || undefined}>
        <div className="voice-tray__caption">
          <span>Voice model</span>
          <span className="voice-tray__status">{ready ? "Ready, works offline" : ui.title}</span>
        </div>
        <div className="voice-tray__segments" role="group" aria-label="Voice model">
          {TTS_MODEL_OPTIONS.map((m) => (
            <button
              key={m.id}
              type="button"
              aria-pressed={m.id === modelId}
              disabled={ui.isBusy && m.id !== modelId}
              onClick={() => {
                if (m.id === modelId) return;
                stopPreview();
                setModelId(m.id);
                download.downloadModel(m.id);
              }}
            >
              {m.name}
            </button>
          ))}
        </div>
        {ui.showProgress && progress && (
          <div className="voice-tray__progress">
            <div className="tts-progress">
              <div className="tts-progress__bar" style={{ width: `${progressPercent(progress)}%` }} />
            </div>
            <span>{Math.round(progressPercent(progress))}%</span>
          </div>
        )}
        {ui.description && <p className="voice-tray__description-text">{ui.description}</p>}
        {!online && !ui.isBusy && (
          <p className="voice-tray__description-text" role="status">
            {OFFLINE_DOWNLOAD_NOTE}
          </p>
        )}
        <div className="voice-tray__buttons">
          {ui.canStart && <Button onClick={download.retryDownload}>{ui.startLabel}</Button>}
          {ui.canStop && (
            <Button onClick={() => void download.stopDownload()} disabled={download.isStopping}>
              {download.isStopping ? "Stopping…" : "Stop"}
            </Button>
          )}
        </div>
      </div>
      <button
        type="button"
        className="voice-tray__native"
        onClick={() => {
          stopPreview();
          onEngineChange("native");
        }}
      >
        Use my {device}'s voice instead
      </button>
    </div>
  );
}
