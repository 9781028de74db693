// Calls of the connected services: the file hash that names a cloud upload,
// and voice-room links opened from outside (the deep-link plug-in).
import { invoke } from "../core";
import { listen, type EventMessage, type UnlistenFn } from "../event";

export function calculateFileHash(data: number[]): Promise<string> {
  return invoke<string>("calculate_file_hash", { data });
}

/** The links the program was started with, or null. */
export function getCurrentDeepLinks(): Promise<string[] | null> {
  return invoke<string[] | null>("plugin:deep-link|get_current");
}

export function onDeepLink(handler: (message: EventMessage<string[]>) => void): Promise<UnlistenFn> {
  return listen<string[]>("deep-link://new-url", handler);
}
