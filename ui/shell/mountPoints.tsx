// Mount points of pieces that other parts of the interface fill in: the shell
// renders them here, each through its subsystem's entry.

// The update check and banner, the share dialog (application shell).
export { UpdaterBootstrap } from "./update/useUpdater";
export { UpdateStatusBanner } from "./update/UpdateStatusBanner";
export { ReactionClipMount } from "./share/ReactionClipMount";
export { useOpenReactionFromChrome } from "./share/shareBook";

// The reader (document library and reader).
export { SelectionContextMenu, MainContent, type MainContentProps, FontPanel, FontPanelContent, type FontPanelProps } from "../reader";

// Read-aloud controls and voice choice.
export {
  type TtsPlayButtonProps,
  TtsPlayButton,
  TtsControlsPanel,
  TtsControlsContent,
  TtsReturnToReadingButton,
  PersistentPlayer,
  VoiceTray,
  type VoiceTrayProps,
  useTtsVoicePreview,
} from "../read-aloud";
