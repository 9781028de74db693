// The page side of the "upload" plug-in: an http(s) download into a file of
// the file-system scope, with progress on a channel, checked against a size
// and a digest when given. It resolves once the whole file is in place; a
// failed download leaves no file.
//
//   await download(url, "/home/me/.local/share/app/x.epub", (p) => show(p.progressTotal, p.total));
import { Channel } from "./channel";
import { invokePlugin } from "./core";

export interface DownloadProgress {
  /** Bytes of this piece. */
  progress: number;
  /** Bytes so far. */
  progressTotal: number;
  /** Expected bytes, 0 when the server did not say. */
  total: number;
  transferSpeed: number;
}

export interface DownloadOptions {
  headers?: Record<string, string>;
  /** Refuse a body larger than this (the plug-in's own cap still holds). */
  maxBytes?: number;
  /** Refuse a body of any other length. */
  expectedBytes?: number;
  /** Refuse a body with another SHA-256 digest (hex). */
  sha256?: string;
}

export async function download(url: string, filePath: string, onProgress?: (progress: DownloadProgress) => void, options: DownloadOptions = {}): Promise<void> {
  const channel = new Channel<DownloadProgress>(onProgress);
  try {
    await invokePlugin("upload", "download", {
      id: Math.floor(Math.random() * 2 ** 32),
      url,
      filePath,
      headers: options.headers ?? {},
      ...(options.maxBytes !== undefined ? { maxBytes: options.maxBytes } : {}),
      ...(options.expectedBytes !== undefined ? { expectedBytes: options.expectedBytes } : {}),
      ...(options.sha256 !== undefined ? { sha256: options.sha256 } : {}),
      onProgress: channel,
    });
  } finally {
    channel.close();
  }
}
