// Mount points of pieces that other parts of the interface fill in. Until a
// piece exists its mount point renders nothing; the owner replaces the
// placeholder here with a re-export of the real component.
import type { RefObject } from "react";

// The update check and banner, the share dialog (application shell).
export { UpdaterBootstrap } from "./update/useUpdater";
export { UpdateStatusBanner } from "./update/UpdateStatusBanner";
export { ReactionClipModal } from "./share/ReactionClipModal";
export { useOpenReactionFromChrome } from "./share/shareBook";

// The reader (document library and reader).
export { SelectionContextMenu } from "../reader/SelectionContextMenu";
export interface MainContentProps {
  location: string | number;
  onLocationChange: (location: string | number) => void;
  bookKey: string;
  onMetadataChange: (metadata: { contentKey?: string; title?: string; author?: string; coverUrl?: string | null; starterBook?: boolean }) => void;
}
export { MainContent } from "../reader/MainContent";
export interface FontPanelProps {
  open: boolean;
  onClose: () => void;
  anchorRef?: RefObject<HTMLElement | null>;
}
export { FontPanel, FontPanelContent } from "../reader/FontPanel";

// Read-aloud controls and voice choice.
export type { TtsPlayButtonProps } from "../read-aloud/controls";
export {
  TtsPlayButton,
  TtsControlsPanel,
  TtsControlsContent,
  TtsReturnToReadingButton,
  PersistentPlayer,
} from "../read-aloud/controls";
export { VoiceTray, type VoiceTrayProps } from "../read-aloud/VoiceTray";
export { useTtsVoicePreview } from "../read-aloud/modelDownload";
