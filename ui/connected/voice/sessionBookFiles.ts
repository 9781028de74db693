// The follower's downloaded shared books: one file per room in the folder
// `session-books` of the application's local-data folder. Room ids come from
// outside, so each is made a plain file name first.
import { appLocalDataDir, fs, joinPath } from "../../platform";

export const SESSION_BOOKS_FOLDER = "session-books";

/** The file name of a room's shared book: every character but ASCII letters, digits, "-" and "_" becomes "_". */
export function sessionBookFileName(roomId: string): string {
  return `${roomId.replace(/[^A-Za-z0-9_-]/g, "_")}.epub`;
}

export async function getSessionBooksDir(): Promise<string> {
  return joinPath(await appLocalDataDir(), SESSION_BOOKS_FOLDER);
}

export async function ensureSessionBooksDir(): Promise<string> {
  const dir = await getSessionBooksDir();
  if (!(await fs.exists(dir))) await fs.mkdir(dir, { recursive: true });
  return dir;
}

export async function getSessionBookPath(roomId: string): Promise<string> {
  return joinPath(await ensureSessionBooksDir(), sessionBookFileName(roomId));
}

/** Writes the room's book, replacing an earlier one. */
export async function writeSessionBook(roomId: string, bytes: Uint8Array): Promise<void> {
  await fs.writeFile(await getSessionBookPath(roomId), bytes);
}

/** The room's book as bytes, or null when there is none or it cannot be read. */
export async function loadSessionBook(roomId: string): Promise<ArrayBuffer | null> {
  try {
    const path = await getSessionBookPath(roomId);
    if (!(await fs.exists(path))) return null;
    const bytes = await fs.readFile(path);
    return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
  } catch (error) {
    console.error("Failed to load session book:", error);
    return null;
  }
}

/** Removes the room's book when there is one. */
export async function cleanupSessionBook(roomId: string): Promise<void> {
  try {
    const path = await joinPath(await getSessionBooksDir(), sessionBookFileName(roomId));
    if (await fs.exists(path)) await fs.remove(path);
  } catch (error) {
    console.error("Failed to cleanup session book:", error);
  }
}
