// Mount points of pieces that other parts of the interface fill in. Until a
// piece exists its mount point renders nothing; the owner replaces the
// placeholder here with a re-export of the real component.
import type { RefObject } from "react";

// The update check and banner, the share dialog (application shell).
export function UpdaterBootstrap() {
  return null;
}
export function UpdateStatusBanner() {
  return null;
}
export function ReactionClipModal() {
  return null;
}

// The reader (document library and reader).
export function SelectionContextMenu() {
  return null;
}
export interface MainContentProps {
  location: string | number;
  onLocationChange: (location: string | number) => void;
  bookKey: string;
  onMetadataChange: (metadata: { contentKey?: string; title?: string; author?: string; coverUrl?: string | null; starterBook?: boolean }) => void;
}
export function MainContent({ location, bookKey }: MainContentProps) {
  return <div className="app-reader__main" data-book-key={bookKey} data-location={String(location)} />;
}
export interface FontPanelProps {
  open: boolean;
  onClose: () => void;
  anchorRef?: RefObject<HTMLElement | null>;
}
export function FontPanel(_props: FontPanelProps) {
  return null;
}
export function FontPanelContent(_props: { onPeekChange?: (peeking: boolean) => void }) {
  return null;
}

// Read-aloud controls and voice choice.
export type { TtsPlayButtonProps } from "../read-aloud/controls";
export {
  TtsPlayButton,
  TtsControlsPanel,
  TtsControlsContent,
  TtsReturnToReadingButton,
  PersistentPlayer,
} from "../read-aloud/controls";
export { VoiceTray } from "../read-aloud/VoiceTray";
