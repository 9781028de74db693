// The framework's page side: the only module that talks to the core. Other
// subsystems call the core through the typed helpers below, one per command,
// plug-in call or event; the bridge's own invoke and listen stay in here.
export type { UnlistenFn, EventMessage } from "./event";
export { commandFailures, createCommandFailureTracker, type CommandFailureTracker } from "./failures";
export { installBridge, PROGRAM_IPC_BASE, BROWSER_IPC_BASE } from "./bridge";
export { getCurrentWindow, MAIN_WINDOW_LABEL } from "./window";
export { getVersion, getPlatform } from "./app";
export * as fs from "./fs";
export * as dialog from "./dialog";
export * as path from "./path";
export { download, type DownloadProgress, type DownloadOptions } from "./upload";
export { isNativeRuntime } from "./runtime";
export { Store, loadStore, type StoreOptions } from "./store";
export * as updater from "./updater";
export * as process from "./process";
export * as clipboard from "./clipboard";
export type { PluginListener } from "./pluginListener";
export { platformDebugHandle } from "./debug";
export * from "./commands/tts";
export * from "./commands/mobileTts";
export * from "./commands/books";
export * from "./commands/bookSources";
export * from "./commands/webview";
export * from "./commands/services";
export * from "./commands/device";
