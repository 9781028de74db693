// The share dialog: a quote card in one of three themes, or a voice or camera
// reaction recorded over it; shared, saved or copied. Open while a share
// session exists (reactionClipSessionAtom); clearing the session closes it.
import "./share.css";
import { useAtom } from "jotai";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { FiMic, FiVideo, FiX } from "react-icons/fi";
import { CameraArea, VoiceDock } from "../reactions/RecordingViews";
import { useReactionRecorder } from "../reactions/useReactionRecorder";
import { useIsMobile } from "../rootEffects";
import { reactionClipSessionAtom, type ReactionClipSession } from "../../reader";
import { useToast } from "../../common";
import { CARD_THEMES, titleMonogram, type CardThemeId, type QuoteCardBook } from "../cards/quoteCard";
import { copyReactionCaption, saveQuoteCard, saveReactionClip, shareOrSaveReaction, shareQuoteCard, toastShareResult, type ShareResult } from "./shareActions";

type Mode = "card" | "voice" | "camera";

export function ReactionClipModal() {
  const [session, setSession] = useAtom(reactionClipSessionAtom);
  // Each new session is a fresh dialog (mode, theme and recorder reset).
  const opened = useRef({ session: null as ReactionClipSession | null, count: 0 });
  if (session && session !== opened.current.session) opened.current = { session, count: opened.current.count + 1 };
  if (!session) return null;
  return <ShareDialog key={opened.current.count} session={session} onClose={() => setSession(null)} />;
}

function useCoverImage(url: string | null): HTMLImageElement | null {
  const [image, setImage] = useState<HTMLImageElement | null>(null);
  useEffect(() => {
    setImage(null);
    if (!url) return;
    let live = true;
    const img = new Image();
    img.crossOrigin = "anonymous";
    img.onload = () => live && setImage(img);
    img.src = url;
    return () => {
      live = false;
      img.onload = null;
    };
  }, [url]);
  return image;
}

function ShareDialog({ session, onClose }: { session: ReactionClipSession; onClose: () => void }) {
  const narrow = useIsMobile();
  const { addToast } = useToast();
  const [mode, setMode] = useState<Mode>("card");
  const [theme, setTheme] = useState<CardThemeId>("aurora");
  const [busy, setBusy] = useState(false);
  const cover = useCoverImage(session.coverUrl);
  const book: QuoteCardBook = useMemo(
    () => ({ quote: session.quote, title: session.title, author: session.author, coverImage: cover, dark: theme !== "parchment", theme }),
    [session, cover, theme],
  );
  const recorder = useReactionRecorder(mode, book, addToast);
  const recording = recorder.status === "recording";

  const close = useCallback(() => {
    if (!recording) onClose();
  }, [recording, onClose]);
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        event.stopPropagation();
        close();
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [close]);

  const run = async (action: () => Promise<ShareResult>) => {
    setBusy(true);
    try {
      toastShareResult(await action(), addToast);
    } finally {
      setBusy(false);
    }
  };
  const copy = async () => {
    const ok = await copyReactionCaption(book);
    addToast(ok ? "Copied quote" : "Could not copy quote", ok ? "success" : "error");
  };

  const showThemes = mode === "card" || recorder.status === "ready";
  const quoteSize = mode === "camera" ? 18 : session.quote.length > 200 ? 18.5 : 21;
  return (
    <div className="share-overlay" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <div className="share-dialog" role="dialog" aria-modal="true" aria-label="Share quote" data-layout={narrow ? "sheet" : "card"}>
        <div className="share-dialog__head">
          <div className="share-tabs" role="tablist" aria-label="Share mode" data-inert={recording || undefined} {...(recording ? { inert: "" } : {})}>
            {(
              [
                ["card", "Card", null],
                ["voice", "Voice", <FiMic key="i" aria-hidden="true" />],
                ["camera", "Camera", <FiVideo key="i" aria-hidden="true" />],
              ] as const
            ).map(([id, label, icon]) => (
              <button key={id} type="button" role="tab" aria-selected={mode === id} className="share-tabs__tab" onClick={() => setMode(id)}>
                {icon}
                {label}
              </button>
            ))}
          </div>
          <button type="button" className="share-dialog__close" aria-label="Close" onClick={close} disabled={recording}>
            <FiX />
          </button>
        </div>

        <div className="share-preview" data-theme={theme}>
          <blockquote className="share-preview__quote" style={{ fontSize: `${quoteSize}px` }}>
            “{session.quote}”
          </blockquote>
          <div className="share-preview__footer">
            {cover ? (
              <img className="share-preview__cover" src={cover.src} alt="" />
            ) : (
              <span className="share-preview__cover share-preview__monogram">{titleMonogram(session.title)}</span>
            )}
            <span className="share-preview__book">
              <span className="share-preview__title">{session.title || "Untitled"}</span>
              {session.author && <span className="share-preview__author">{session.author}</span>}
            </span>
            <span className="share-preview__mark">pelio</span>
          </div>
          {mode === "voice" && <VoiceDock {...recorder} />}
          {mode === "camera" && (
            <CameraArea
              status={recorder.status}
              error={recorder.error}
              stream={recorder.stream}
              elapsedMs={recorder.elapsedMs}
              mirrored={recorder.facing === "user"}
              previewUrl={recorder.previewUrl}
              onFlip={recorder.flip}
            />
          )}
        </div>

        {showThemes && (
          <div className="share-row">
            <div className="share-themes" role="radiogroup" aria-label="Card theme">
              {CARD_THEMES.map((t) => (
                <button
                  key={t.id}
                  type="button"
                  role="radio"
                  aria-checked={theme === t.id}
                  aria-label={t.label}
                  className="share-themes__swatch"
                  data-theme={t.id}
                  onClick={() => setTheme(t.id)}
                />
              ))}
            </div>
            {mode !== "card" && <span className="share-row__hint">Up to 30s</span>}
          </div>
        )}

        <div className="share-actions">
          {mode === "card" && (
            <>
              <button type="button" className="btn btn-primary btn-md" disabled={busy} onClick={() => run(() => shareQuoteCard(book))}>
                Share
              </button>
              <button type="button" className="btn btn-secondary btn-md" onClick={() => void copy()}>
                Copy Text
              </button>
              <button type="button" className="btn btn-secondary btn-md" disabled={busy} onClick={() => run(() => saveQuoteCard(book))}>
                Save
              </button>
            </>
          )}
          {mode !== "card" && (recorder.status === "ready" || recorder.status === "boot") && (
            <button type="button" className="btn btn-primary btn-md" disabled={recorder.status === "boot"} onClick={() => void recorder.start()}>
              Start Recording
            </button>
          )}
          {mode !== "card" && recording && (
            <>
              <button type="button" className="btn btn-secondary btn-md" onClick={recorder.discardRecording}>
                Cancel
              </button>
              <button type="button" className="btn btn-primary btn-md" onClick={() => void recorder.stop()}>
                Stop Recording
              </button>
            </>
          )}
          {mode !== "card" && recorder.status === "review" && (
            <>
              <button type="button" className="btn btn-secondary btn-md" onClick={recorder.discardRecording}>
                Retake
              </button>
              <button
                type="button"
                className="btn btn-secondary btn-md"
                disabled={busy || !recorder.shareClip}
                onClick={() => recorder.shareClip && run(() => saveReactionClip(recorder.shareClip!))}
              >
                Save
              </button>
              <button
                type="button"
                className="btn btn-primary btn-md"
                disabled={busy || !recorder.shareClip}
                onClick={() => recorder.shareClip && run(() => shareOrSaveReaction(recorder.shareClip!, book))}
              >
                {recorder.shareClip ? "Share" : "Preparing…"}
              </button>
            </>
          )}
          {mode !== "card" && recorder.status === "error" && (
            <button type="button" className="btn btn-secondary btn-md" onClick={() => setMode("card")}>
              Back to Quote Card
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
