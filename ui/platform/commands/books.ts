// Books from the file system: reading an EPUB the user picked, the paths of
// books opened from outside (open-with, a second launch) and files dropped on
// the window.
import { invoke } from "../core";
import { listen, type EventMessage, type UnlistenFn } from "../event";

export const EXTERNAL_OPEN_EVENT = "external-epub-open";
export const DRAG_DROP_EVENT = "window://drag-drop";

/** The file's bytes (an ArrayBuffer, or a number array from an older core). */
export function readEpubFile(path: string): Promise<ArrayBuffer | number[]> {
  return invoke<ArrayBuffer | number[]>("read_epub_file", { path });
}

/** Paths opened from outside since the last call. */
export function takePendingExternalEpubPaths(): Promise<string[]> {
  return invoke<string[]>("take_pending_external_epub_paths");
}

/** Tells the core the page listens for outside opens; answers the paths queued before. */
export function initializeExternalOpenListener(): Promise<string[]> {
  return invoke<string[]>("initialize_external_open_listener");
}

export function onExternalEpubOpen(handler: () => void): Promise<UnlistenFn> {
  return listen(EXTERNAL_OPEN_EVENT, handler);
}

export function onWindowDragDrop<T>(handler: (message: EventMessage<T>) => void): Promise<UnlistenFn> {
  return listen<T>(DRAG_DROP_EVENT, handler);
}
