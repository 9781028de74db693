// Mount points of pieces that other parts of the interface fill in: the
// update check and banner, the reaction-clip modal and the selection menu.
// Until they exist these render nothing.
export function UpdaterBootstrap() {
  return null;
}
export function UpdateStatusBanner() {
  return null;
}
export function ReactionClipModal() {
  return null;
}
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
