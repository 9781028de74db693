// The reader's model-download window: shown while isTtsDownloadingAtom is
// set (the play button sets it when the model is missing), with the model
// choice, live progress, and start, stop and close. A failed download keeps
// the window open with the error and a retry; while offline it says so.
import { useAtom, useAtomValue } from "jotai";
import { useEffect, useRef, useState, type ReactNode, type SelectHTMLAttributes } from "react";
import { FiChevronDown } from "react-icons/fi";
import { cancelTtsModelDownload, downloadTtsModels } from "../../platform";
import { trackEvent, Button, isOnlineAtom } from "../../common";
import { OFFLINE_DOWNLOAD_NOTE, formatMebibytes, progressPercent, READY_PROGRESS } from "../voices/modelDownload";
import { TTS_MODEL_OPTIONS, resolveTtsModelId } from "../voices/models";
import {
  isTtsDownloadingAtom,
  isTtsModelDownloadActiveAtom,
  ttsDownloadProgressAtom,
  ttsModelIdAtom,
  ttsPendingPlayAfterDownloadAtom,
} from "../voices/settings";
import "./readAloud.css";

export function Select({ children, className, ...rest }: SelectHTMLAttributes<HTMLSelectElement> & { children?: ReactNode }) {
  return (
    <span className={["tts-select", className].filter(Boolean).join(" ")}>
      <select {...rest}>{children}</select>
      <FiChevronDown className="tts-select__chevron" aria-hidden />
    </span>
  );
}

export function TtsDownloadModal() {
  const [shown, setShown] = useAtom(isTtsDownloadingAtom);
  const [active, setActive] = useAtom(isTtsModelDownloadActiveAtom);
  const [progress, setProgress] = useAtom(ttsDownloadProgressAtom);
  const [modelId, setModelId] = useAtom(ttsModelIdAtom);
  const [pending, setPending] = useAtom(ttsPendingPlayAfterDownloadAtom);
  const online = useAtomValue(isOnlineAtom);
  const [starting, setStarting] = useState(false);
  const [stopping, setStopping] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  // Whether reading starts once the model is in: a failure clears the mark, a retry restores it.
  const playAfter = useRef(false);
  const status = useAtomValue(ttsDownloadProgressAtom)?.status;

  useEffect(() => {
    if (shown) playAfter.current = pending;
    else setFailure(null);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [shown]);

  useEffect(() => {
    if (status === "ready" || status === "cancelled" || status === "error") setStopping(false);
  }, [status, progress]);

  const idle = !active && (!progress || progress.status === "cancelled" || progress.status === "error");
  const close = () => {
    if (active || starting) return;
    setPending(false);
    setShown(false);
    setProgress(null);
    setFailure(null);
  };

  useEffect(() => {
    if (!shown) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") close();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });

  if (!shown) return null;

  const download = async () => {
    setStarting(true);
    setActive(true);
    setFailure(null);
    if (playAfter.current) setPending(true);
    try {
      await downloadTtsModels(modelId);
      setProgress(READY_PROGRESS);
      setActive(false);
      setShown(false);
    } catch (e) {
      const text = typeof e === "string" ? e : e instanceof Error ? e.message : String(e);
      if (!text.includes("cancelled")) {
        trackEvent("read_aloud_setup_failed", { reason: "model_download" });
        console.error("TTS model download failed:", e);
        setActive(false);
        setProgress(null);
        setFailure(text);
      }
    } finally {
      setStarting(false);
    }
  };
  const stop = async () => {
    setStopping(true);
    try {
      await cancelTtsModelDownload();
    } catch {
      setStopping(false);
    }
  };
  const running = progress?.status === "downloading" || progress?.status === "extracting";

  return (
    <div className="tts-modal__backdrop" onPointerDown={(e) => e.target === e.currentTarget && close()}>
      <div className="tts-modal" role="dialog" aria-modal="true" aria-labelledby="tts-download-title">
        <div className="tts-modal__header">
          <h2 id="tts-download-title">Downloading TTS Models</h2>
          <button type="button" className="tts-modal__close" aria-label="Close" disabled={active || starting} onClick={close}>
            {"\u2715"}
          </button>
        </div>
        <p>Please wait while we set up the text-to-speech engine. This only happens once.</p>
        <label className="tts-modal__field">
          <span>Model</span>
          <Select
            value={modelId}
            disabled={!idle || starting}
            onChange={(e) => {
              setModelId(resolveTtsModelId(e.target.value));
              setProgress(null);
              setFailure(null);
            }}
          >
            {TTS_MODEL_OPTIONS.map((m) => (
              <option key={m.id} value={m.id}>
                {m.name}
              </option>
            ))}
          </Select>
        </label>
        {progress && (
          <div className="tts-modal__progress">
            <div className="tts-modal__row">
              <span className="tts-modal__file">{String(progress.file ?? "")}</span>
              <span>{Math.round(progressPercent(progress))}%</span>
            </div>
            <div className="tts-progress">
              <div className="tts-progress__bar" style={{ width: `${progressPercent(progress)}%` }} />
            </div>
            <div className="tts-modal__sizes">
              {formatMebibytes(progress.downloaded)} MB / {formatMebibytes(progress.total)} MB
            </div>
          </div>
        )}
        {failure !== null && idle && !starting && (
          <div className="tts-modal__failure" role="alert">
            <strong>Download failed</strong>
            <span>{failure}</span>
          </div>
        )}
        {!online && idle && !starting && failure === null && (
          <p className="tts-modal__offline" role="status">
            {OFFLINE_DOWNLOAD_NOTE}
          </p>
        )}
        <div className="tts-modal__buttons">
          {idle ? (
            <>
              <Button onClick={close} disabled={starting}>
                Cancel
              </Button>
              <Button variant="primary" onClick={() => void download()} disabled={starting}>
                {starting ? "Starting..." : failure !== null ? "Retry" : "Download"}
              </Button>
            </>
          ) : (
            <Button onClick={() => void stop()} disabled={!(active && running) || stopping}>
              {stopping ? "Stopping..." : "Stop"}
            </Button>
          )}
        </div>
      </div>
    </div>
  );
}
