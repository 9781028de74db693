// The details of one catalog book in a modal dialog, with its add button.
// Focus stays inside while it is open; the close button, Escape and a click
// outside the panel close it. Everything shown is the source's text as text.
import { Dialog, DialogBackdrop, DialogPanel, DialogTitle } from "@headlessui/react";
import { useRef } from "react";
import { LuCheck, LuDownload, LuX } from "react-icons/lu";
import type { BookPreview } from "../bookSources/validation";
import { BookCover } from "./BookCover";
import { getAuthorText } from "./format";
import type { StoreCatalogConfig } from "./useStoreCatalog";

export const MAX_DETAIL_TAGS = 6;

export type AddButtonState = "in-library" | "queued" | "add";

export interface SelectedBook {
  book: BookPreview;
  config: StoreCatalogConfig;
}

export interface BookDetailDialogProps {
  selected: SelectedBook | null;
  state: AddButtonState;
  onClose: () => void;
  onAdd: (selected: SelectedBook) => void;
}

const LABELS: Record<AddButtonState, string> = { "in-library": "In Library", queued: "Queued", add: "Add to Library" };

export function BookDetailDialog({ selected, state, onClose, onAdd }: BookDetailDialogProps) {
  // The last book stays drawn while the dialog fades out.
  const shown = useRef<SelectedBook | null>(null);
  if (selected) shown.current = selected;
  const current = shown.current;
  if (!current) return null;
  const { book, config } = current;
  const chips = [book.published, book.language?.toUpperCase(), "EPUB"].filter((c): c is string => !!c);
  const tags = (book.tags ?? []).slice(0, MAX_DETAIL_TAGS);

  return (
    <Dialog open={selected !== null} onClose={onClose} transition className="store-detail-dialog">
      <DialogBackdrop transition className="store-detail-backdrop" />
      <div className="store-detail-positioner">
        <DialogPanel transition className="store-detail-panel">
          <button type="button" className="icon-button store-detail-close" aria-label="Close book details" onClick={onClose}>
            <LuX aria-hidden="true" />
          </button>
          <div className="store-detail-hero">
            <BookCover book={book} sourceUrl={config.extension.manifestUrl} />
            <div className="store-detail-copy">
              <p className="store-detail-eyebrow">{config.catalog.name}</p>
              <DialogTitle as="h2" className="store-detail-title">
                {book.title}
              </DialogTitle>
              <p className="store-detail-author">{getAuthorText(book)}</p>
              <ul className="store-detail-meta">
                {chips.map((chip, i) => (
                  <li key={i}>{chip}</li>
                ))}
              </ul>
              <button type="button" className="store-detail-get" disabled={state !== "add"} onClick={() => onAdd(current)}>
                {state === "in-library" ? <LuCheck aria-hidden="true" /> : <LuDownload aria-hidden="true" />}
                <span>{LABELS[state]}</span>
              </button>
            </div>
          </div>
          {(book.description || tags.length > 0) && (
            <section className="store-detail-about">
              <h3>About this book</h3>
              {book.description && <p>{book.description}</p>}
              {tags.length > 0 && (
                <ul className="store-detail-tags">
                  {tags.map((tag, i) => (
                    <li key={`${i}-${tag}`}>{tag}</li>
                  ))}
                </ul>
              )}
            </section>
          )}
        </DialogPanel>
      </div>
    </Dialog>
  );
}
