// Sharing, saving and copying quote cards and reaction clips. Every step
// turns its failure into a result record; the caller turns results into
// toasts (toastShareResult).
//
//   const result = await saveQuoteCard(book);   // {ok: true, method: "save-dialog"} ...
import { clipboard, dialog, fs } from "../../platform";
import type { ToastType } from "../../common";
import { isMobilePlatform } from "../update/platformKind";
import { buildReactionCaption, exportQuoteCardBlob, type QuoteCardBook } from "../cards/quoteCard";

export type ShareResult = { ok: true; method: "web-share" | "save-dialog" | "download" } | { ok: false; message: string };

/** A recorded clip as the share functions need it. */
export interface ShareableClip {
  blob: Blob;
  mimeType: string;
  extension: "mp4" | "webm";
}

export const QUOTE_CARD_FILE_NAME = "pelio-quote.png";
export const reactionClipFileName = (clip: Pick<ShareableClip, "extension">) => `pelio-reaction.${clip.extension}`;

const DOWNLOAD_URL_LIFETIME_MS = 60_000;

const messageOf = (error: unknown, fallback: string) =>
  error instanceof Error && error.message ? error.message : typeof error === "string" && error ? error : fallback;

function downloadBytes(bytes: Uint8Array, fileName: string, type: string): void {
  const url = URL.createObjectURL(new Blob([new Uint8Array(bytes)], { type }));
  const link = document.createElement("a");
  link.href = url;
  link.download = fileName;
  link.style.display = "none";
  document.body.appendChild(link);
  try {
    link.click();
  } finally {
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), DOWNLOAD_URL_LIFETIME_MS);
  }
}

/** Asks for a path and writes the bytes there; falls back to a download on a computer. */
export async function saveBlob(
  bytes: Uint8Array,
  fileName: string,
  filter: { name: string; extensions: string[] },
  failureMessage: string,
  type = "application/octet-stream",
): Promise<ShareResult> {
  try {
    const path = await dialog.save({ defaultPath: fileName, filters: [filter] });
    if (!path) return { ok: false, message: "Save cancelled" };
    await fs.writeFile(path, bytes);
    return { ok: true, method: "save-dialog" };
  } catch (error) {
    if (isMobilePlatform()) {
      console.error("Save dialog failed", error);
      return { ok: false, message: failureMessage };
    }
    console.warn("Save dialog failed, falling back to download", error);
    try {
      downloadBytes(bytes, fileName, type);
      return { ok: true, method: "download" };
    } catch (downloadError) {
      return { ok: false, message: messageOf(downloadError, failureMessage) };
    }
  }
}

const blobBytes = async (blob: Blob) => new Uint8Array(await blob.arrayBuffer());

export async function saveQuoteCardFromBlob(bytes: Uint8Array, fileName = QUOTE_CARD_FILE_NAME): Promise<ShareResult> {
  return saveBlob(bytes, fileName, { name: "Image", extensions: ["png"] }, "Could not save quote card", "image/png");
}

export async function saveQuoteCard(book: QuoteCardBook): Promise<ShareResult> {
  let blob: Blob;
  try {
    blob = await exportQuoteCardBlob(book);
  } catch (error) {
    return { ok: false, message: messageOf(error, "Could not save quote card") };
  }
  return saveQuoteCardFromBlob(await blobBytes(blob));
}

type ShareOutcome = "shared" | "cancelled" | "unavailable";

/** The platform's share sheet, where one exists and can take the file. */
async function tryShareSheet(file: File, title: string, text: string): Promise<ShareOutcome> {
  const nav = navigator as Navigator & { canShare?: (data: ShareData) => boolean };
  if (typeof nav.share !== "function") return "unavailable";
  const data: ShareData = { files: [file], title, text };
  if (typeof nav.canShare === "function" && !nav.canShare(data)) return "unavailable";
  try {
    await nav.share(data);
    return "shared";
  } catch (error) {
    if ((error as { name?: string })?.name === "AbortError") return "cancelled";
    console.warn("Share sheet failed, saving instead", error);
    return "unavailable";
  }
}

export async function shareQuoteCard(book: QuoteCardBook): Promise<ShareResult> {
  let blob: Blob;
  try {
    blob = await exportQuoteCardBlob(book);
  } catch (error) {
    return { ok: false, message: messageOf(error, "Could not render quote card") };
  }
  const file = new File([blob], QUOTE_CARD_FILE_NAME, { type: "image/png" });
  const outcome = await tryShareSheet(file, book.title || "Book Quote", buildReactionCaption(book));
  if (outcome === "shared") return { ok: true, method: "web-share" };
  if (outcome === "cancelled") return { ok: false, message: "Share cancelled" };
  return saveQuoteCardFromBlob(await blobBytes(blob));
}

export async function saveReactionClip(clip: ShareableClip): Promise<ShareResult> {
  const extensions = [...new Set([clip.extension, "mp4", "webm"])];
  return saveBlob(await blobBytes(clip.blob), reactionClipFileName(clip), { name: "Video", extensions }, "Could not save the video", clip.mimeType);
}

export async function shareOrSaveReaction(clip: ShareableClip, book: QuoteCardBook): Promise<ShareResult> {
  const file = new File([clip.blob], reactionClipFileName(clip), { type: clip.mimeType });
  const outcome = await tryShareSheet(file, book.title || "My reading reaction", buildReactionCaption(book));
  if (outcome === "shared") return { ok: true, method: "web-share" };
  if (outcome === "cancelled") return { ok: false, message: "Share cancelled" };
  return saveReactionClip(clip);
}

export async function copyReactionCaption(book: QuoteCardBook): Promise<boolean> {
  const caption = buildReactionCaption(book);
  try {
    await clipboard.writeText(caption);
    return true;
  } catch {
    try {
      await navigator.clipboard.writeText(caption);
      return true;
    } catch {
      return false;
    }
  }
}

export function toastShareResult(result: ShareResult, addToast: (message: string, type?: ToastType) => unknown): void {
  if (result.ok) {
    addToast(result.method === "web-share" ? "Shared" : result.method === "save-dialog" ? "Saved" : "Download started", "success");
  } else if (result.message !== "Share cancelled" && result.message !== "Save cancelled") {
    addToast(result.message, "error");
  }
}
