// The read-aloud error or notice, shown with the other toasts; each text
// clears itself 5 s after it appears.
import { useAtom } from "jotai";
import { useEffect, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { FiAlertCircle, FiInfo, FiX } from "react-icons/fi";
import { TOAST_HOST_ID } from "../common";
import { ttsErrorAtom, ttsNoticeAtom } from "./settings";
import "./readAloud.css";

export const TTS_MESSAGE_MS = 5_000;

export function TtsErrorToast() {
  const [error, setError] = useAtom(ttsErrorAtom);
  const [notice, setNotice] = useAtom(ttsNoticeAtom);
  // The shell's toast column, once it is there; floating on its own without one.
  const [host, setHost] = useState<HTMLElement | null>(null);
  useEffect(() => setHost(document.getElementById(TOAST_HOST_ID)), []);
  const place = (toast: ReactNode) => (host ? createPortal(toast, host) : toast);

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
    return place(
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
    return place(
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
