// A panel that drops from a top-bar button: placed under its anchor (right
// edges aligned), closed by a click behind it or Escape, and handing the
// keyboard focus back to whatever had it when it opened.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { useBackButtonClose } from "./backButton";

export interface TopNavDropdownPanelProps {
  open: boolean;
  onClose: () => void;
  title: ReactNode;
  ariaLabel?: string;
  icon?: ReactNode;
  anchorRef?: RefObject<HTMLElement | null>;
  positionClassName?: string;
  panelClassName?: string;
  contentClassName?: string;
  children?: ReactNode;
}

type Placement = { top: number; right: number } | null;

export function TopNavDropdownPanel({
  open,
  onClose,
  title,
  ariaLabel,
  icon,
  anchorRef,
  positionClassName = "top-12 right-4",
  panelClassName,
  contentClassName,
  children,
}: TopNavDropdownPanelProps) {
  const [placement, setPlacement] = useState<Placement>(null);
  const returnFocus = useRef<Element | null>(null);
  useBackButtonClose(open, onClose);

  useLayoutEffect(() => {
    if (!open) return;
    returnFocus.current = document.activeElement;
    const anchor = anchorRef?.current;
    if (anchor) {
      const box = anchor.getBoundingClientRect();
      setPlacement({ top: Math.round(box.bottom + 8), right: Math.round(window.innerWidth - box.right) });
    } else {
      setPlacement(null);
    }
    return () => {
      (document.activeElement as HTMLElement | null)?.blur?.();
      const previous = returnFocus.current as HTMLElement | null;
      returnFocus.current = null;
      previous?.focus?.();
    };
  }, [open, anchorRef]);

  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [open, onClose]);

  if (!open) return null;
  const style = placement ? { position: "fixed" as const, top: placement.top, right: placement.right } : undefined;
  return (
    <>
      <div className="dropdown-panel__backdrop" onClick={onClose} aria-hidden="true" />
      <div
        role="dialog"
        aria-label={ariaLabel ?? (typeof title === "string" ? title : undefined)}
        className={["dropdown-panel", placement ? null : positionClassName, panelClassName].filter(Boolean).join(" ")}
        style={style}
      >
        <div className="dropdown-panel__header">
          {icon}
          <span className="dropdown-panel__title">{title}</span>
          <button type="button" className="dropdown-panel__close" aria-label={typeof title === "string" ? `Close ${title}` : "Close"} title="Close" onClick={onClose}>
            {"\u2715"}
          </button>
        </div>
        <div className={["dropdown-panel__content", contentClassName].filter(Boolean).join(" ")}>{children}</div>
      </div>
    </>
  );
}
