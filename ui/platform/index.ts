// The framework's page side: the only module that talks to the core.
export { invoke, invokeUntracked, invokePlugin, pluginCommand } from "./core";
export { listen, once, emit, type UnlistenFn, type EventMessage } from "./event";
export { Channel, CHANNEL_PREFIX } from "./channel";
export { commandFailures, createCommandFailureTracker, type CommandFailureTracker } from "./failures";
export { installBridge, PROGRAM_IPC_BASE, BROWSER_IPC_BASE } from "./bridge";
export { getCurrentWindow, MAIN_WINDOW_LABEL } from "./window";
export { getVersion, getPlatform } from "./app";
export * as fs from "./fs";
export * as dialog from "./dialog";
export { Store, loadStore, type StoreOptions } from "./store";
export * as updater from "./updater";
export * as process from "./process";
export * as clipboard from "./clipboard";
export { addPluginListener, type PluginListener } from "./pluginListener";
