// The framework's page side: the only module that talks to the core. Other
// subsystems call the core through the typed helpers below, one per command,
// plug-in call or event; the bridge's own invoke and listen stay in here.
// The plug-ins' wrappers are namespaces (fs.readFile, dialog.open, ...).
import * as clipboard from "./clipboard";
import * as dialog from "./dialog";
import * as fs from "./fs";
import * as path from "./path";
import * as process from "./process";
import * as updater from "./updater";

export { clipboard, dialog, fs, path, process, updater };
export { installBridge } from "./bridge";
export { commandFailures } from "./failures";
export { getVersion, getPlatform } from "./app";
export { isNativeRuntime } from "./runtime";
export { platformDebugHandle } from "./debug";
export type { PluginListener } from "./pluginListener";
export { Store, loadStore } from "./store";
export { download, type DownloadOptions, type DownloadProgress } from "./upload";
export {
  checkTtsModels,
  downloadTtsModels,
  cancelTtsModelDownload,
  cleanupAllTtsModels,
  renderTtsPreview,
  onTtsDownloadProgress,
  ttsSessionCommands,
  type InvokeFn,
  type TtsSessionCommands,
} from "./commands/tts";
export {
  mobileTtsIsAvailable,
  mobileTtsSpeak,
  mobileTtsStop,
  mobileTtsAudioSessionStart,
  mobileTtsAudioPause,
  mobileTtsAudioResume,
  mobileTtsAudioStop,
  mobileTtsAudioPosition,
  ttsPipelineStart,
  ttsPipelineAppend,
  ttsPipelineStop,
  type MobileTtsEventPayload,
  type PipelineSentence,
  type PipelineStartPayload,
} from "./commands/mobileTts";
export { readEpubFile, takePendingExternalEpubPaths, initializeExternalOpenListener, onExternalEpubOpen, onWindowDragDrop } from "./commands/books";
export { fetchBookSource, fetchBookCover } from "./commands/bookSources";
export { setTitlebarTheme, takeWebviewHealthReport, onWebviewHealth, type WebviewHealthReport } from "./commands/webview";
export {
  calculateFileHash,
  watchDeepLinks,
  openUrl,
  appLocalDataDir,
  joinPath,
  isNotificationPermissionGranted,
  requestNotificationPermission,
  sendNotification,
} from "./commands/services";
export { onBackButton, getDeviceLayout, onDeviceLayout } from "./commands/device";
