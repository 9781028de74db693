// The menu of a grid or shelf book card. Its code (the menu library) loads
// apart from the page's entry; until then the card shows the same button,
// and a click on it opens the menu once the code is there.
import { Menu, MenuButton, MenuItem, MenuItems } from "@headlessui/react";
import { useEffect, useRef } from "react";
import { FiMoreHorizontal, FiTrash2 } from "react-icons/fi";
import type { LibraryBook } from "./libraryBooks";

export interface BookCardMenuProps {
  book: LibraryBook;
  isDeleting: boolean;
  onDelete?: (book: LibraryBook) => void;
  /** Set by the stand-in button when it is clicked before this code has loaded. */
  openRequest?: { requested: boolean };
}

export function BookCardMenu({ book, isDeleting, onDelete, openRequest }: BookCardMenuProps) {
  const button = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (!openRequest?.requested) return;
    openRequest.requested = false;
    button.current?.click();
  }, [openRequest]);
  return (
    <Menu>
      <MenuButton ref={button} className="book-card__more" aria-label={`More actions for ${book.title}`}>
        <FiMoreHorizontal aria-hidden="true" />
      </MenuButton>
      <MenuItems anchor="bottom end" className="book-card__menu">
        <MenuItem disabled={isDeleting}>
          <button type="button" className="book-card__remove" onClick={() => onDelete?.(book)}>
            <FiTrash2 aria-hidden="true" />
            {isDeleting ? "Removing…" : "Remove from library"}
          </button>
        </MenuItem>
      </MenuItems>
    </Menu>
  );
}
