// Voice-model download state in the interface: what the tray and the modal
// show for a check, a running download and its end, and the voice sample
// preview.
import { useAtom, useAtomValue, useSetAtom, useStore } from "jotai";
import { useCallback, useEffect, useRef, useState } from "react";
import { cancelTtsModelDownload, downloadTtsModels, renderTtsPreview } from "../../platform";
import { trackEvent, showToast } from "../../common";
import type { DownloadProgress } from "./downloadProgress";
import { checkInstalledModel, modelCheckFailuresAtom, setInstalledModels } from "./installedModels";
import { TTS_MODELS_TO_KEEP, TTS_PREVIEW_TEXT, type TtsModelId } from "./models";
import {
  hasSavedModel,
  isTtsModelDownloadActiveAtom,
  ttsDownloadProgressAtom,
  ttsModelIdAtom,
  ttsSettingsAtom,
  ttsVoicePreviewsPlayingAtom,
} from "./settings";

type ModelDownloadStatus = "idle" | "checking" | "missing" | "starting" | "ready" | "error";

export const OFFLINE_DOWNLOAD_NOTE = "You're offline. Connect to the internet to download a voice.";

export const READY_PROGRESS: DownloadProgress = { file: "Ready", downloaded: 0, total: 0, percent: 100, status: "ready" };

function getProgressLabel(progress: DownloadProgress | null): string | undefined {
  if (!progress) return undefined;
  const labels: Record<string, string> = { downloading: "Downloading", extracting: "Extracting", ready: "Ready", cancelled: "Cancelled", error: "Error" };
  return labels[progress.status] ?? String(progress.status);
}

interface ModelDownloadUi {
  label?: string;
  title?: string;
  description?: string;
  isBusy: boolean;
  isReady: boolean;
  showProgress: boolean;
  canStop: boolean;
  canStart: boolean;
  startLabel: string;
}

export function getModelDownloadUi({
  status,
  progress,
  error,
  isActive,
}: {
  status: ModelDownloadStatus;
  progress: DownloadProgress | null;
  error: string | null;
  isActive: boolean;
}): ModelDownloadUi {
  const label = getProgressLabel(progress);
  const byStatus: Partial<Record<ModelDownloadStatus, string>> = {
    checking: "Checking model",
    missing: "Not downloaded",
    starting: "Starting download",
    ready: "Ready",
    error: "Download failed",
  };
  let title = byStatus[status] ?? label;
  if (isActive && label) title = label;
  let description = status === "ready" ? undefined : (error ?? undefined);
  if (progress?.status === "cancelled") description = "Download cancelled.";
  const isBusy = isActive || status === "checking" || status === "starting";
  const showProgress = progress?.status === "downloading" || progress?.status === "extracting";
  return {
    label,
    title,
    description,
    isBusy,
    isReady: status === "ready" && !isActive,
    showProgress,
    canStop: isActive && showProgress,
    canStart: !isBusy && (status === "missing" || status === "error" || progress?.status === "cancelled" || progress?.status === "error"),
    startLabel: status === "missing" ? "Download" : "Retry",
  };
}

export function formatMebibytes(bytes: unknown): string {
  const n = typeof bytes === "number" && Number.isFinite(bytes) ? bytes : 0;
  return (n / 1024 / 1024).toFixed(1);
}

export function progressPercent(progress: DownloadProgress | null): number {
  const p = progress?.percent;
  return typeof p === "number" && Number.isFinite(p) ? Math.min(100, Math.max(0, p)) : 0;
}

function errorText(error: unknown): string {
  return typeof error === "string" ? error : error instanceof Error ? error.message : String(error);
}

export function useTtsModelDownload({ enabled, modelId }: { enabled: boolean; modelId: TtsModelId }) {
  const [progress, setProgress] = useAtom(ttsDownloadProgressAtom);
  const [isActive, setActive] = useAtom(isTtsModelDownloadActiveAtom);
  const [status, setStatus] = useState<ModelDownloadStatus>("idle");
  const [error, setError] = useState<string | null>(null);
  const [isStopping, setStopping] = useState(false);
  const checkSeq = useRef(0);
  const store = useStore();

  useEffect(() => {
    const seq = ++checkSeq.current;
    if (!enabled) {
      setStatus("idle");
      setError(null);
      return;
    }
    if (isActive) return;
    setStatus("checking");
    void checkInstalledModel(store, modelId).then((present) => {
      if (seq !== checkSeq.current) return;
      const failure = store.get(modelCheckFailuresAtom)[modelId];
      if (failure === undefined) {
        setStatus(present ? "ready" : "missing");
        return;
      }
      setStatus("error");
      setError(failure);
      setActive(false);
    });
  }, [store, enabled, modelId, isActive, setActive]);

  useEffect(() => {
    if (!progress) return;
    switch (progress.status) {
      case "ready":
        setStatus("ready");
        setError(null);
        setStopping(false);
        break;
      case "cancelled":
        setStatus("idle");
        setError(null);
        setStopping(false);
        break;
      case "error":
        setStatus("error");
        setError("Download failed");
        setStopping(false);
        break;
      default:
        setStatus("idle");
    }
  }, [progress]);

  const start = useCallback(
    async (m: TtsModelId) => {
      setStatus("starting");
      setError(null);
      setActive(true);
      try {
        await downloadTtsModels(m);
        setInstalledModels(store, [m], true);
        setProgress(READY_PROGRESS);
        setStatus("ready");
        setActive(false);
      } catch (e) {
        const t = errorText(e);
        if (t.includes("cancelled")) return;
        trackEvent("read_aloud_setup_failed", { reason: "model_download" });
        console.error("TTS model download failed:", e);
        setStatus("error");
        setError(t);
        setActive(false);
      }
    },
    [store, setActive, setProgress],
  );

  const stopDownload = useCallback(async () => {
    setStopping(true);
    try {
      await cancelTtsModelDownload();
    } catch (e) {
      console.error("Failed to stop TTS model download:", e);
      setStopping(false);
    }
  }, []);

  const retryDownload = useCallback(() => {
    setProgress(null);
    void start(modelId);
  }, [modelId, setProgress, start]);

  const downloadModel = useCallback(
    (m: TtsModelId) => {
      setProgress(null);
      setStatus("idle");
      setError(null);
      void start(m);
    },
    [setProgress, start],
  );

  const ui = getModelDownloadUi({ status, progress, error, isActive });
  return { downloadProgress: progress, ui, isStopping, stopDownload, retryDownload, downloadModel };
}

// ---- voice sample preview ----

export function useTtsVoicePreview() {
  const [loadingSpeakerId, setLoading] = useState<number | null>(null);
  const [playingSpeakerId, setPlaying] = useState<number | null>(null);
  const audio = useRef<HTMLAudioElement | null>(null);
  // Reading aloud pauses while this hook's sample loads and plays.
  const setPreviewsPlaying = useSetAtom(ttsVoicePreviewsPlayingAtom);
  const holding = useRef(false);
  const previewCalls = useRef(0);
  const hold = useCallback(
    (on: boolean) => {
      if (holding.current === on) return;
      holding.current = on;
      setPreviewsPlaying((n) => Math.max(0, n + (on ? 1 : -1)));
    },
    [setPreviewsPlaying],
  );
  const playingRef = useRef<number | null>(null);
  const loadingRef = useRef<number | null>(null);
  const setLoadingBoth = (v: number | null) => {
    loadingRef.current = v;
    setLoading(v);
  };
  const setPlayingBoth = (v: number | null) => {
    playingRef.current = v;
    setPlaying(v);
  };

  const stopPreview = useCallback(() => {
    const a = audio.current;
    audio.current = null;
    if (a) {
      a.pause();
      a.currentTime = 0;
    }
    setLoadingBoth(null);
    setPlayingBoth(null);
    hold(false);
  }, [hold]);

  useEffect(() => stopPreview, [stopPreview]);

  const previewVoice = useCallback(
    async ({ modelId, speakerId, text = TTS_PREVIEW_TEXT }: { modelId: TtsModelId; speakerId: number; text?: string }) => {
      if (playingRef.current === speakerId) {
        stopPreview();
        return;
      }
      stopPreview();
      const call = ++previewCalls.current;
      setLoadingBoth(speakerId);
      hold(true);
      try {
        const wav = await renderTtsPreview(text, speakerId, modelId);
        if (loadingRef.current !== speakerId) return;
        const a = new Audio(`data:audio/wav;base64,${wav}`);
        audio.current = a;
        a.onended = () => {
          if (audio.current !== a) return;
          audio.current = null;
          setPlayingBoth(null);
          setLoadingBoth(null);
          hold(false);
        };
        await a.play();
        if (audio.current === a) setPlayingBoth(speakerId);
      } catch (e) {
        if (previewCalls.current === call) audio.current = null;
        console.error("Failed to preview TTS voice:", e);
        showToast(
          typeof e === "string" && e.includes("Models not downloaded") ? "Download the selected voice model before previewing voices" : "Failed to preview voice",
          "error",
        );
      } finally {
        if (loadingRef.current === speakerId) setLoadingBoth(null);
        if (previewCalls.current === call && audio.current === null) hold(false);
      }
    },
    [stopPreview, hold],
  );

  return { loadingSpeakerId, playingSpeakerId, previewVoice, stopPreview };
}

export type TtsVoicePreview = ReturnType<typeof useTtsVoicePreview>;

// ---- first-run model choice ----

/** Once per root view: without a saved model, pick the first kept model already on disk. */
export function useKeepDownloadedTtsModel(): void {
  const store = useStore();
  const setModel = useSetAtom(ttsModelIdAtom);
  useAtomValue(ttsSettingsAtom);
  useEffect(() => {
    if (hasSavedModel()) return;
    let alive = true;
    const unsubscribe = store.sub(ttsSettingsAtom, () => {});
    void (async () => {
      try {
        for (const modelId of TTS_MODELS_TO_KEEP) {
          const present = await checkInstalledModel(store, modelId);
          if (!alive || hasSavedModel()) return;
          if (present) {
            setModel(modelId);
            return;
          }
        }
      } finally {
        unsubscribe();
      }
    })();
    return () => {
      alive = false;
    };
  }, [store, setModel]);
}
