// The read-aloud client: segmentation, session coordinator, audio queues,
// engine adapters, voice tables and settings atoms.
export * from "./voices/models";
export * from "./voices/settings";
export * from "./session/segmentation";
export * from "./playback/frame";
export * from "./session/renderIdentity";
export * from "./session/types";
export * from "./session/coordinator";
export * from "./playback/webAudioQueue";
export * from "./playback/audioQueue";
export * from "./session/renderClient";
export * from "./session/systemVoice";
export * from "./phone/nativePipelineAdapter";
export * from "./phone/mobileVoice";
export * from "./session/follow";
export * from "./session/startPoint";
export { TtsSessionProvider } from "./views/TtsSessionProvider";
export { useReadAloudSession, type BookMetadata, type BookSession, type ReadAloudSession } from "./views/readAloudSession";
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
export { applyDownloadProgress, type DownloadProgress, type DownloadStatus } from "./voices/downloadProgress";
