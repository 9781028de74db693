// Mount points of pieces that other parts of the interface fill in. Until a
// piece exists its mount point renders nothing; the owner replaces the
// placeholder here with a re-export of the real component.
import type { ReactNode, RefObject } from "react";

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
/** The top bar's "Share Selection" action: opens the share dialog on the last selection. */
export function useOpenReactionFromChrome(_book?: { title?: string; author?: string; coverUrl?: string | null }): () => void {
  return () => {};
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
export interface TtsPlayButtonProps {
  className?: string;
  label?: ReactNode;
  onOpenControls?: () => void;
  controlsButtonRef?: RefObject<HTMLButtonElement | null>;
  variant?: "primary" | "secondary" | "ghost";
}
export function TtsPlayButton(_props: TtsPlayButtonProps) {
  return null;
}
export function TtsControlsPanel(_props: { open: boolean; onClose: () => void; anchorRef?: RefObject<HTMLElement | null> }) {
  return null;
}
export function TtsControlsContent(_props: { onClose?: () => void }) {
  return null;
}
export function TtsReturnToReadingButton(_props: { variant: "icon" | "rail" | "pill"; scrolled?: boolean; className?: string }) {
  return null;
}
export function PersistentPlayer() {
  return null;
}
export interface VoiceTrayProps {
  open: boolean;
  onClose?: () => void;
  engine: "downloaded" | "native";
  onEngineChange: (engine: "downloaded" | "native") => void;
  device: "computer" | "phone";
}
export function VoiceTray(_props: VoiceTrayProps) {
  return null;
}
/** Plays a sample of a voice; the settings preview's play button uses it. */
export function useTtsVoicePreview(): {
  loadingSpeakerId: number | null;
  playingSpeakerId: number | null;
  previewVoice: (voice: { modelId: string; speakerId: number; text?: string }) => Promise<void>;
  stopPreview: () => void;
} {
  return { loadingSpeakerId: null, playingSpeakerId: null, previewVoice: async () => {}, stopPreview: () => {} };
}
