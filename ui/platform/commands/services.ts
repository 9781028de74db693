// Calls of the connected services: the file hash that names a cloud upload,
// links of the program's scheme opened from outside (the deep-link plug-in),
// addresses handed to the system browser (the opener plug-in), the folders
// that keep shared books and that the sign-in diagnostics name (the path
// plug-in) and invite notifications (the notification plug-in).
import { invoke, invokePlugin } from "../core";
import { listen, type EventMessage, type UnlistenFn } from "../event";
import { BaseDirectory } from "../fs";

/** SHA-256 of exactly the bytes given (a view's own range), as hex. */
export function calculateFileHash(data: Uint8Array | ArrayBuffer | number[]): Promise<string> {
  return invoke<string>("calculate_file_hash", { data });
}

/** The links the program was started with, or null. */
export function getCurrentDeepLinks(): Promise<string[] | null> {
  return invoke<string[] | null>("plugin:deep-link|get_current");
}

export function onDeepLink(handler: (message: EventMessage<string[]>) => void): Promise<UnlistenFn> {
  return listen<string[]>("deep-link://new-url", handler);
}

/**
 * Hands `handle` the links the program started with, then every new list of
 * links; the returned function stops it, also before the subscription is made.
 */
export function watchDeepLinks(handle: (links: unknown) => void): () => void {
  let alive = true;
  let unlisten: UnlistenFn | null = null;
  const take = (links: unknown) => {
    if (alive) handle(links);
  };
  getCurrentDeepLinks().then(take, () => {});
  onDeepLink((event) => take(event.payload)).then(
    (stop) => {
      if (alive) unlisten = stop;
      else stop();
    },
    () => {},
  );
  return () => {
    alive = false;
    unlisten?.();
  };
}

/** Opens an address in the system browser (the opener plug-in's URL scope decides what may open). */
export function openUrl(url: string): Promise<void> {
  return invokePlugin<void>("opener", "open_url", { url });
}

/** The application's local-data folder, absolute: where the library and the web view's data live. */
export function appLocalDataDir(): Promise<string> {
  return invokePlugin<string>("path", "resolve_directory", { directory: BaseDirectory.AppLocalData });
}

/** `paths` joined into one path, normalised. */
export function joinPath(...paths: string[]): Promise<string> {
  return invokePlugin<string>("path", "join", { paths });
}

/**
 * Whether desktop notifications may be shown: the page's own permission once
 * it has been decided, else the notification plug-in's answer.
 */
export async function isNotificationPermissionGranted(): Promise<boolean> {
  const page = typeof Notification === "undefined" ? "default" : Notification.permission;
  if (page !== "default") return page === "granted";
  return invokePlugin<boolean>("notification", "is_permission_granted");
}

/** Asks for the permission; answers "granted", "denied" or "default". */
export function requestNotificationPermission(): Promise<string> {
  return invokePlugin<string>("notification", "request_permission");
}

/** Shows one desktop notification. */
export function sendNotification(options: { title: string; body?: string }): Promise<void> {
  return invokePlugin<void>("notification", "notify", { options });
}
