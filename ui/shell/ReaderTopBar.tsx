// The reader's top bar frame: the book's title and the close action. It is
// the one place that runs the connectivity probe, so the probe runs only
// while a book is open.
import type { BookMetadata } from "./readAloudSession";
import { useNetworkStatus } from "./network";

export function ReaderTopBar({ metadata, onClose }: { metadata: BookMetadata | null; onClose: () => void }) {
  const online = useNetworkStatus();
  return (
    <header className="topnav" data-online={online}>
      <span className="reader-toolbar__title">{metadata?.title ?? ""}</span>
      <button type="button" className="btn btn-ghost btn-sm" onClick={onClose}>
        Close book
      </button>
    </header>
  );
}
