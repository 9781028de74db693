// The table of contents of the open book.
import { useAtomValue, useSetAtom } from "jotai";
import { useEffect, useRef } from "react";
import { FiChevronDown, FiX } from "react-icons/fi";
import { useBackButtonClose } from "../common";
import { foliateViewAtom, showTocPanelAtom } from "./readerState";
import type { FoliateView } from "./foliateView";
import { bookTocAtom, lastLocationAtom, type TocEntry } from "./readerAtoms";
import "./reader.css";

interface ItemProps {
  entry: TocEntry;
  level: number;
  currentHref: string | null;
  onChoose: (href: string) => void;
}

export function TocItem({ entry, level, currentHref, onChoose }: ItemProps) {
  const children = entry.subitems ?? [];
  const current = !!entry.href && entry.href === currentHref;
  return (
    <li>
      <button
        type="button"
        className="toc-panel__entry"
        data-current={current || undefined}
        aria-current={current ? "location" : undefined}
        style={{ paddingLeft: 16 + 16 * level }}
        onClick={() => entry.href && onChoose(entry.href)}
      >
        <span>{entry.label?.trim() || entry.href}</span>
        {children.length > 0 && <FiChevronDown aria-hidden className="toc-panel__chevron" />}
      </button>
      {children.length > 0 && (
        <ul>
          {children.map((child, i) => (
            <TocItem key={`${child.href}-${i}`} entry={child} level={level + 1} currentHref={currentHref} onChoose={onChoose} />
          ))}
        </ul>
      )}
    </li>
  );
}

export function TocPanel({ onClose }: { onClose: () => void }) {
  const toc = useAtomValue(bookTocAtom);
  const view = useAtomValue(foliateViewAtom) as FoliateView | null;
  const location = useAtomValue(lastLocationAtom);
  const currentHref = location?.tocItem?.href ?? null;
  useBackButtonClose(true, onClose);
  const panel = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  close.current = onClose;
  // Escape closes the contents, unless a dialog or menu stands above them:
  // that one takes this Escape.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented) return;
      const above = [...document.querySelectorAll('[role="dialog"], [role="alertdialog"], [role="menu"]')].some((el) => !panel.current?.contains(el));
      if (!above) close.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
  const choose = (href: string) => {
    void view?.goTo(href);
    onClose();
  };
  return (
    <div className="toc-panel" ref={panel}>
      <div className="toc-panel__header">
        <h2>Contents</h2>
        <button type="button" className="toc-panel__close" aria-label="Close table of contents" onClick={onClose}>
          <FiX aria-hidden />
        </button>
      </div>
      {toc.length === 0 ? (
        <p className="toc-panel__empty">No table of contents available</p>
      ) : (
        <nav aria-label="Table of contents">
          <ul>
            {toc.map((entry, i) => (
              <TocItem key={`${entry.href}-${i}`} entry={entry} level={0} currentHref={currentHref} onChoose={choose} />
            ))}
          </ul>
        </nav>
      )}
    </div>
  );
}

/** The panel in the root view's table-of-contents column; it closes the column. */
export function TocPanelColumn() {
  const setShow = useSetAtom(showTocPanelAtom);
  return <TocPanel onClose={() => setShow(false)} />;
}
