// The read-aloud error or notice, shown over the reader; each text clears
// itself 5 s after it appears.
import { useAtom } from "jotai";
import { useEffect } from "react";
import { FiAlertCircle, FiInfo, FiX } from "react-icons/fi";
import { ttsErrorAtom, ttsNoticeAtom } from "./settings";
import "./readAloud.css";

export const TTS_MESSAGE_MS = 5_000;

export function TtsErrorToast() {
  const [error, setError] = useAtom(ttsErrorAtom);
  const [notice, setNotice] = useAtom(ttsNoticeAtom);

  useEffect(() => {
    if (!error) return;
    const timer = setTimeout(() => setError(null), TTS_MESSAGE_MS);
    return () => clearTimeout(timer);
  }, [error, setError]);
  useEffect(() => {
    if (!notice) return;
    const timer = setTimeout(() => setNotice(null), TTS_MESSAGE_MS);
    return () => clearTimeout(timer);
  }, [notice, setNotice]);

  if (error) {
    return (
      <div className="tts-toast tts-toast--error" role="alert">
        <FiAlertCircle aria-hidden />
        <span className="tts-toast__text">{error}</span>
        <button type="button" className="tts-toast__close" aria-label="Close" onClick={() => setError(null)}>
          <FiX aria-hidden />
        </button>
      </div>
    );
  }
  if (notice) {
    return (
      <div className="tts-toast" role="status">
        <FiInfo aria-hidden />
        <span className="tts-toast__text">{notice}</span>
        <button type="button" className="tts-toast__close" aria-label="Dismiss" onClick={() => setNotice(null)}>
          <FiX aria-hidden />
        </button>
      </div>
    );
  }
  return null;
}
