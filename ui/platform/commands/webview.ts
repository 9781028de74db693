// The window and its web view: the title bar's colour scheme, and reports of
// web-view trouble (a crashed or stalled web process, memory pressure).
import { invoke } from "../core";
import { listen, type EventMessage, type UnlistenFn } from "../event";

export interface WebviewHealthReport {
  problem: "crashed" | "memoryLimit" | "unresponsive" | "stalled" | string;
  seconds?: number | null;
}

export function setTitlebarTheme(dark: boolean): Promise<void> {
  return invoke<void>("set_titlebar_theme", { dark });
}

/** A problem the core saw before the page was there to hear it, or null. */
export function takeWebviewHealthReport(): Promise<WebviewHealthReport | null> {
  return invoke<WebviewHealthReport | null>("take_webview_health_report");
}

export function onWebviewHealth(handler: (message: EventMessage<WebviewHealthReport>) => void): Promise<UnlistenFn> {
  return listen<WebviewHealthReport>("webview-health", handler);
}
