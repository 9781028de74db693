// Voice-model download progress as the core reports it on
// "tts-download-progress", and the flags that follow from it.
import { atom, getDefaultStore } from "jotai";

type DownloadStatus = "downloading" | "extracting" | "ready" | "cancelled" | "error";
export interface DownloadProgress {
  status: DownloadStatus;
  [key: string]: unknown;
}

export const ttsDownloadProgressAtom = atom<DownloadProgress | null>(null);
export const isTtsModelDownloadActiveAtom = atom(false);
export const isTtsDownloadingAtom = atom(false);
export const ttsPendingPlayAfterDownloadAtom = atom(false);

type Store = Pick<ReturnType<typeof getDefaultStore>, "set">;

/** Applies one progress payload to the download atoms. */
export function applyDownloadProgress(store: Store, payload: DownloadProgress): void {
  const set = store.set;
  set(ttsDownloadProgressAtom, payload);
  const status = payload?.status;
  if (status === "downloading" || status === "extracting") set(isTtsModelDownloadActiveAtom, true);
  if (status === "ready" || status === "cancelled" || status === "error") set(isTtsModelDownloadActiveAtom, false);
  // A failure stays on screen with its error and a retry; the window closes on success or when stopped.
  if (status === "ready" || status === "cancelled") set(isTtsDownloadingAtom, false);
  if (status === "cancelled" || status === "error") set(ttsPendingPlayAfterDownloadAtom, false);
}
