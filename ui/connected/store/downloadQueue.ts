// The page's one download queue for Store books: jobs run one at a time, in
// the order they were added, each exactly once, whichever Store screen added
// them and whether or not it is still mounted. One job asks the book's
// source for its download options, downloads the EPUB through the upload
// plug-in under a name of its own in "store-downloads", checks it against
// the size and digest the source announced, hands the bytes to the
// library's import and removes the file, whatever happened.
import { activityActions, appStore, showToast } from "../../common";
import { download, fs, path } from "../../platform";
import { buildExtensionResourceUrl } from "../bookSources/addresses";
import type { InstalledExtension } from "../bookSources/builtIns";
import { requestSourceJson } from "../bookSources/sourceRequest";
import { validateDownloadResponse, type BookPreview, type DownloadOption } from "../bookSources/validation";
import { formatBytes, getBookKey, sanitizeFilename } from "./format";
import { storeLibrary } from "./libraryAccess";

export const STORE_DOWNLOADS_DIR = "store-downloads";
export const DOWNLOAD_SCOPE = "store-download";

export interface StoreDownloadJob {
  book: BookPreview;
  extension: InstalledExtension;
  activityId: string;
  key: string;
}

/** Book keys that wait or run in the queue. */
export const activeStoreDownloadKeys = new Set<string>();
const queue: StoreDownloadJob[] = [];
let running = false;
let snapshot: ReadonlySet<string> = new Set();
const changeListeners = new Set<() => void>();
const addedListeners = new Set<(key: string) => void>();

const activities = () => activityActions(appStore);

function changed(): void {
  snapshot = new Set(activeStoreDownloadKeys);
  for (const listener of [...changeListeners]) listener();
}

/** For React's external-store subscription: the queued keys. */
export function subscribeToStoreDownloads(listener: () => void): () => void {
  changeListeners.add(listener);
  return () => void changeListeners.delete(listener);
}
export const getQueuedKeys = (): ReadonlySet<string> => snapshot;

/** Called with a book's key once it went through the library's import. */
export function subscribeToAddedBooks(listener: (key: string) => void): () => void {
  addedListeners.add(listener);
  return () => void addedListeners.delete(listener);
}

/** Puts a book on the queue; false when it is already there. */
export function enqueueStoreDownload(extension: InstalledExtension, book: BookPreview): boolean {
  const key = getBookKey(extension, book);
  if (activeStoreDownloadKeys.has(key)) return false;
  const activityId = activities().startActivity({ title: "Queued download", detail: `${book.title} waiting in queue`, scope: DOWNLOAD_SCOPE });
  activeStoreDownloadKeys.add(key);
  queue.push({ book, extension, activityId, key });
  changed();
  refreshQueuedActivities();
  void runDownloadQueue();
  return true;
}

function refreshQueuedActivities(): void {
  queue.forEach((job, i) => {
    if (i === 0 && running) return;
    activities().updateActivity(job.activityId, { title: "Queued download", detail: `${job.book.title} waiting in queue`, progress: undefined });
  });
}

async function runDownloadQueue(): Promise<void> {
  if (running) return;
  running = true;
  try {
    while (queue.length > 0) {
      refreshQueuedActivities();
      const job = queue[0];
      await downloadStoreBook(job);
      queue.shift();
      activeStoreDownloadKeys.delete(job.key);
      activities().finishActivity(job.activityId);
      changed();
      refreshQueuedActivities();
    }
  } finally {
    running = false;
  }
}

function progressDetail(title: string, received: number, total: number): { detail: string; progress?: number } {
  if (total > 0) {
    const percent = Math.min(100, Math.max(0, (received / total) * 100));
    return { detail: `${title} · ${formatBytes(received)} / ${formatBytes(total)}`, progress: percent };
  }
  return { detail: `${title} · ${formatBytes(received)} downloaded`, progress: undefined };
}

async function sha256Hex(bytes: Uint8Array): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", bytes as Uint8Array<ArrayBuffer>);
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, "0")).join("");
}

/** Fails when the bytes differ from the size or digest the source announced. */
export async function checkDownloadedBytes(bytes: Uint8Array, option: DownloadOption): Promise<void> {
  if (typeof option.sizeBytes === "number" && bytes.length !== option.sizeBytes) {
    throw new Error(`The downloaded file has ${bytes.length} bytes, but the store announced ${option.sizeBytes}`);
  }
  if (typeof option.sha256 === "string" && (await sha256Hex(bytes)) !== option.sha256.trim().toLowerCase()) {
    throw new Error("The downloaded file does not match the store's SHA-256 checksum");
  }
}

const randomToken = () => Array.from(crypto.getRandomValues(new Uint8Array(6)), (b) => b.toString(16).padStart(2, "0")).join("");

async function downloadStoreBook({ book, extension, activityId, key }: StoreDownloadJob): Promise<void> {
  const { updateActivity } = activities();
  const { title } = book;
  let tempPath: string | null = null;
  try {
    updateActivity(activityId, { title: "Resolving download", detail: title, progress: undefined });
    const manifestUrl = extension.manifestUrl;
    const reply = await requestSourceJson(buildExtensionResourceUrl({ manifestUrl, resource: "download", type: "book", id: book.id }), manifestUrl);
    if (!reply.ok) throw new Error(`Download returned ${reply.status}`);
    const option = validateDownloadResponse(await reply.json(), manifestUrl).downloads.find((d) => d.format === "epub");
    if (!option) throw new Error("Extension did not provide an EPUB download");
    const filename = sanitizeFilename(option.filename);
    if (filename === "." || filename === "..") throw new Error(`The download's file name "${option.filename}" names no file`);

    updateActivity(activityId, { title: "Downloading book", detail: title, progress: undefined });
    const folder = await path.join(await path.appLocalDataDir(), STORE_DOWNLOADS_DIR);
    if (!(await fs.exists(folder))) await fs.mkdir(folder, { recursive: true });
    // A name of the job's own: two books whose names sanitise alike, from
    // this queue or an earlier page's, never share a file.
    tempPath = await path.join(folder, `${randomToken()}-${filename}`);
    if (await fs.exists(tempPath)) await fs.remove(tempPath);
    const limit = typeof option.sizeBytes === "number" && Number.isInteger(option.sizeBytes) && option.sizeBytes >= 0 ? option.sizeBytes : undefined;
    await download(
      option.url,
      tempPath,
      (p) => {
        const received = p.progressTotal ?? p.progress ?? 0;
        updateActivity(activityId, { title: "Downloading book", ...progressDetail(title, received, p.total ?? 0) });
      },
      { maxBytes: limit },
    );
    const bytes = await fs.readFile(tempPath);
    await checkDownloadedBytes(bytes, option);

    updateActivity(activityId, { title: "Adding to library", detail: title, progress: undefined });
    await storeLibrary().importEpubData({ data: bytes, filePath: filename, source: "store", activityId, openAfterImport: false });
    for (const listener of [...addedListeners]) listener(key);
  } catch (error) {
    console.error("Failed to download extension book:", error);
    showToast(`Failed to download ${title}`, "error");
  } finally {
    if (tempPath) await fs.remove(tempPath).catch(() => undefined);
  }
}

/** For tests: an empty queue, as on a new page. */
export function resetDownloadQueueForTests(): void {
  queue.length = 0;
  activeStoreDownloadKeys.clear();
  running = false;
  changed();
}
