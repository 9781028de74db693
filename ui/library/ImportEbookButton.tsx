// The top bar's primary button: "Import" on the tabs, "Back" with a book open.
import { FiArrowLeft, FiFilePlus } from "react-icons/fi";
import { Button } from "../common";

export function ImportEbookButton({ hasOpenBook, onFileSelect, onCloseEpub }: { hasOpenBook: boolean; onFileSelect: () => void; onCloseEpub: () => void }) {
  return hasOpenBook ? (
    <Button variant="primary" size="sm" onClick={onCloseEpub}>
      <FiArrowLeft aria-hidden="true" />
      Back
    </Button>
  ) : (
    <Button variant="primary" size="sm" onClick={onFileSelect}>
      <FiFilePlus aria-hidden="true" />
      Import
    </Button>
  );
}
