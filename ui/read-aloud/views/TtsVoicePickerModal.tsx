// The read-aloud controls' voice picker: the voices of the current model,
// with samples once the model is on disk.
import { useAtom, useAtomValue } from "jotai";
import { useEffect } from "react";
import { Button } from "../../common";
import { useInstalledModel, useModelCheckFailure } from "../voices/installedModels";
import type { TtsVoicePreview } from "../voices/modelDownload";
import { TTS_MODEL_OPTIONS, getVoicesForModel } from "../voices/models";
import { isTtsModelDownloadActiveAtom, ttsModelIdAtom, ttsSpeakerIdAtom } from "../voices/settings";
import "./readAloud.css";

export function TtsVoicePickerModal({ isOpen, onClose, preview }: { isOpen: boolean; onClose: () => void; preview: TtsVoicePreview }) {
  const modelId = useAtomValue(ttsModelIdAtom);
  const [speakerId, setSpeakerId] = useAtom(ttsSpeakerIdAtom);
  const downloading = useAtomValue(isTtsModelDownloadActiveAtom);
  const checked = useInstalledModel(modelId, [isOpen, downloading], isOpen && !downloading);
  // A check that fails still offers the samples: a preview then says itself
  // what is missing.
  const installed = useModelCheckFailure(modelId) !== undefined ? true : checked;
  const { stopPreview } = preview;
  const name = TTS_MODEL_OPTIONS.find((m) => m.id === modelId)?.name ?? modelId;

  const close = () => {
    stopPreview();
    onClose();
  };

  useEffect(() => {
    if (!isOpen) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        stopPreview();
        onClose();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [isOpen, onClose, stopPreview]);

  if (!isOpen) return null;
  const present = installed === true;
  const samples = present && !downloading;
  return (
    <div className="tts-modal__backdrop" onClick={(e) => e.target === e.currentTarget && close()}>
      <div className="tts-modal tts-picker" role="dialog" aria-modal="true" aria-labelledby="tts-picker-title">
        <div className="tts-modal__header">
          <div>
            <h2 id="tts-picker-title">Choose voice</h2>
            <div className="tts-picker__model">{name}</div>
          </div>
          <Button variant="ghost" size="sm" onClick={close}>
            Close
          </Button>
        </div>
        {!samples && downloading && <p className="tts-picker__note">Previews work once {name} finishes downloading.</p>}
        {!samples && !downloading && installed === false && (
          <p className="tts-picker__note">Download {name} to preview these voices.</p>
        )}
        <ul className="tts-picker__voices">
          {getVoicesForModel(modelId).map((v) => {
            const loading = preview.loadingSpeakerId === v.speakerId;
            const playing = preview.playingSpeakerId === v.speakerId;
            return (
              <li key={v.key} className="tts-picker__voice">
                <button
                  type="button"
                  className="tts-picker__row"
                  aria-pressed={v.speakerId === speakerId}
                  onClick={() => {
                    setSpeakerId(v.speakerId);
                    stopPreview();
                    onClose();
                  }}
                >
                  <span className="tts-picker__marker" data-selected={v.speakerId === speakerId || undefined} aria-hidden />
                  <span className="tts-picker__label">{v.label}</span>
                  <span className="tts-picker__description">{v.description}</span>
                </button>
                {samples && (
                  <Button size="sm" variant="ghost" onClick={() => void preview.previewVoice({ modelId, speakerId: v.speakerId })}>
                    {loading ? "Loading…" : playing ? "Stop" : "Preview"}
                  </Button>
                )}
              </li>
            );
          })}
        </ul>
      </div>
    </div>
  );
}
