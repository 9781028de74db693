// One book as a card: the cover (or an accent gradient with a book icon),
// its title and author; grid and shelf cards carry a menu to remove it.
import { Menu, MenuButton, MenuItem, MenuItems } from "@headlessui/react";
import type { CSSProperties } from "react";
import { FiBookOpen, FiMoreHorizontal, FiTrash2 } from "react-icons/fi";
import { LoadingSpinner } from "../common";
import type { LibraryBook } from "./libraryBooks";
import { getBookAccent } from "./search";

const accentStyle = (id: string) => {
  const { deep, light } = getBookAccent(id);
  return { "--book-accent-deep": deep, "--book-accent-light": light } as CSSProperties;
};

export function Cover({ book, isLoading = false }: { book: LibraryBook; isLoading?: boolean }) {
  return (
    <span className="book-cover" style={accentStyle(book.id)} data-has-image={!!book.coverUrl}>
      {isLoading ? (
        <span className="book-cover__loading" role="status" aria-label="Opening book">
          <LoadingSpinner size={22} />
        </span>
      ) : book.coverUrl ? (
        <img className="book-cover__image" src={book.coverUrl} alt={`Cover of ${book.title}`} loading="lazy" />
      ) : (
        <FiBookOpen className="book-cover__icon" aria-hidden="true" />
      )}
      <span className="book-cover__spine" aria-hidden="true" />
    </span>
  );
}

export interface LibraryBookCardProps {
  book: LibraryBook;
  variant?: "grid" | "shelf" | "continue";
  isLoading?: boolean;
  isDeleting?: boolean;
  onOpen: (book: LibraryBook) => void;
  onDelete?: (book: LibraryBook) => void;
}

export function LibraryBookCard({ book, variant = "grid", isLoading = false, isDeleting = false, onOpen, onDelete }: LibraryBookCardProps) {
  if (variant === "continue") {
    return (
      <article className="book-card book-card--continue" style={accentStyle(book.id)} data-book-id={book.id}>
        <button type="button" className="book-card__open" aria-label={`Resume ${book.title}`} onClick={() => onOpen(book)}>
          <Cover book={book} isLoading={isLoading} />
          <span className="book-card__text">
            <span className="book-card__title">{book.title}</span>
            <span className="book-card__author">{book.author}</span>
            <span className="book-card__resume">Resume reading</span>
          </span>
        </button>
      </article>
    );
  }
  return (
    <article className={`book-card book-card--${variant}`} data-book-id={book.id}>
      <button type="button" className="book-card__open" aria-label={`Open ${book.title}`} onClick={() => onOpen(book)}>
        <Cover book={book} isLoading={isLoading} />
        <span className="book-card__title" title={book.title}>
          {book.title}
        </span>
        <span className="book-card__author" title={book.author}>
          {book.author}
        </span>
      </button>
      <Menu>
        <MenuButton className="book-card__more" aria-label={`More actions for ${book.title}`}>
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
    </article>
  );
}
