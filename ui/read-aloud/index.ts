// The read-aloud subsystem's entry for the rest of the interface: the session
// provider and its hook, the controls and voice tray the shell mounts, the
// voice tables and settings the Settings page shows, the installed-models
// check and the download progress the core reports. Test harnesses use
// ./testing instead.
export { TtsSessionProvider } from "./views/TtsSessionProvider";
export { useReadAloudSession, type BookMetadata } from "./views/readAloudSession";
export {
  type TtsPlayButtonProps,
  TtsPlayButton,
  TtsControlsPanel,
  TtsControlsContent,
  TtsReturnToReadingButton,
  PersistentPlayer,
} from "./views/controls";
export { VoiceTray, type VoiceTrayProps } from "./views/VoiceTray";
export { useTtsVoicePreview } from "./voices/modelDownload";
export { checkInstalledModel, installedModelsAtom, setInstalledModels, useInstalledModel } from "./voices/installedModels";
export { applyDownloadProgress, type DownloadProgress } from "./voices/downloadProgress";
export { TTS_MODEL_OPTIONS, getVoiceBySpeakerId, type TtsModelId } from "./voices/models";
export {
  resolveTtsEngine,
  ttsDownloadProgressAtom,
  ttsHighlightEnabledAtom,
  ttsModelIdAtom,
  ttsSettingsAtom,
  ttsSpeakerIdAtom,
  type TtsEngine,
} from "./voices/settings";
