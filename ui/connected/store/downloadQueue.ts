// The page's one download queue for Store books: jobs run one at a time, in
// the order they were added, each exactly once, whichever Store screen added
// them and whether or not it is still mounted. One job asks the book's
// source for its download options, downloads the EPUB through the upload
// plug-in under a name of its own in "store-downloads" (the core streams it
// to disk, checks it against the size and digest the source announced, and
// stops it when it makes no progress for a minute), hands the bytes to the
// library's import and removes the file, whatever happened. A book larger
// than STORE_MAX_BOOK_BYTES is refused before it reaches the page.
import { activityActions, appStore, showToast } from "../../common";
import { download, fs, path, type DownloadOptions } from "../../platform";
import { buildExtensionResourceUrl } from "../bookSources/addresses";
import type { InstalledExtension } from "../bookSources/builtIns";
import { requestSourceJson, sourceJson } from "../bookSources/sourceRequest";
import { validateDownloadResponse, type BookPreview, type DownloadOption } from "../bookSources/validation";
import { formatBytes, getBookKey, sanitizeFilename } from "./format";
import { storeLibrary } from "./libraryAccess";

export const STORE_DOWNLOADS_DIR = "store-downloads";
export const DOWNLOAD_SCOPE = "store-download";
/** Books from the stores stay far below; the whole file passes through the page's memory on import. */
export const STORE_MAX_BOOK_BYTES = 256 * 1024 * 1024;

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

/** The core's checks of a download: the announced size (exact, and within the Store's limit) and digest. */
export function downloadChecks(option: DownloadOption): DownloadOptions {
  const checks: DownloadOptions = { maxBytes: STORE_MAX_BOOK_BYTES };
  const size = option.sizeBytes;
  if (typeof size === "number") {
    if (!Number.isInteger(size) || size < 0) throw new Error(`The store announced a size of ${size} bytes, which no file has`);
    if (size > STORE_MAX_BOOK_BYTES) throw new Error(`The store announced ${formatBytes(size)}, more than the ${formatBytes(STORE_MAX_BOOK_BYTES)} a book from the Store may have`);
    checks.expectedBytes = size;
  }
  if (typeof option.sha256 === "string") checks.sha256 = option.sha256.trim().toLowerCase();
  return checks;
}

const randomToken = () => Array.from(crypto.getRandomValues(new Uint8Array(6)), (b) => b.toString(16).padStart(2, "0")).join("");

async function downloadStoreBook({ book, extension, activityId, key }: StoreDownloadJob): Promise<void> {
  const { updateActivity } = activities();
  const { title } = book;
  let tempPath: string | null = null;
  try {
    updateActivity(activityId, { title: "Resolving download", detail: title, progress: undefined });
    const manifestUrl = extension.manifestUrl;
    const replyUrl = buildExtensionResourceUrl({ manifestUrl, resource: "download", type: "book", id: book.id });
    const reply = await requestSourceJson(replyUrl, manifestUrl);
    if (!reply.ok) throw new Error(`Download returned ${reply.status}`);
    const option = validateDownloadResponse(await sourceJson(reply, replyUrl, "a download reply"), manifestUrl).downloads.find((d) => d.format === "epub");
    if (!option) throw new Error("Extension did not provide an EPUB download");
    const filename = sanitizeFilename(option.filename);
    if (filename === "." || filename === "..") throw new Error(`The download's file name "${option.filename}" names no file`);
    const checks = downloadChecks(option);

    updateActivity(activityId, { title: "Downloading book", detail: title, progress: undefined });
    const folder = await path.join(await path.appLocalDataDir(), STORE_DOWNLOADS_DIR);
    if (!(await fs.exists(folder))) await fs.mkdir(folder, { recursive: true });
    // A name of the job's own: two books whose names sanitise alike, from
    // this queue or an earlier page's, never share a file.
    tempPath = await path.join(folder, `${randomToken()}-${filename}`);
    if (await fs.exists(tempPath)) await fs.remove(tempPath);
    await download(
      option.url,
      tempPath,
      (p) => {
        const received = p.progressTotal ?? p.progress ?? 0;
        updateActivity(activityId, { title: "Downloading book", ...progressDetail(title, received, p.total ?? 0) });
      },
      checks,
    );
    const bytes = await fs.readFile(tempPath);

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
