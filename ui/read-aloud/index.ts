// The read-aloud client: segmentation, session coordinator, audio queues,
// engine adapters, voice tables and settings atoms.
export * from "./models";
export * from "./settings";
export * from "./segmentation";
export * from "./frame";
export * from "./renderIdentity";
export * from "./types";
export * from "./coordinator";
export * from "./webAudioQueue";
export * from "./audioQueue";
export * from "./renderClient";
export * from "./platformAdapters";
export * from "./nativePipelineAdapter";
export * from "./follow";
export * from "./startPoint";
export { TtsSessionProvider } from "./TtsSessionProvider";
export { useReadAloudSession, type BookMetadata, type BookSession, type ReadAloudSession } from "./readAloudSession";
export {
  type TtsPlayButtonProps,
  TtsPlayButton,
  TtsControlsPanel,
  TtsControlsContent,
  TtsReturnToReadingButton,
  PersistentPlayer,
} from "./controls";
export { VoiceTray, type VoiceTrayProps } from "./VoiceTray";
export { useTtsVoicePreview } from "./modelDownload";
export { applyDownloadProgress, type DownloadProgress, type DownloadStatus } from "./downloadProgress";
