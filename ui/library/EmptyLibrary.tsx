import { FiPlus } from "react-icons/fi";
import { Button } from "../common";

export function EmptyLibrary({ onImport }: { onImport: () => void }) {
  return (
    <section className="empty-library page-enter">
      <div className="empty-library__art" aria-hidden="true">
        <span className="empty-library__book" />
      </div>
      <h2 className="empty-library__heading">Bring your books with you.</h2>
      <p className="empty-library__text">Add an EPUB to start reading. Your library stays available whether you are online or off.</p>
      <Button variant="primary" onClick={onImport}>
        <FiPlus aria-hidden="true" />
        Import a book
      </Button>
    </section>
  );
}
