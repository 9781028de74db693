// The frame every settings tray opens in: a popover beside the word that
// opened it on windows at least 900 px wide, a bottom sheet otherwise.
import { createContext, useContext, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { LuCheck, LuX } from "react-icons/lu";
import { useBackButtonClose } from "../../common";
import { DEFAULT_POPOVER_WIDTH, DRAG_CLOSE_DISTANCE, POPOVER_BREAKPOINT, placePopover, type PopoverPlacement } from "./text";

/** The word element that opened the current tray, or null. */
export const SettingsTrayAnchorContext = createContext<HTMLElement | null>(null);

export interface SettingsTrayProps {
  open: boolean;
  onClose: () => void;
  title: string;
  showTitle?: boolean;
  className?: string;
  popoverWidth?: number;
  children?: ReactNode;
}

function useWindowSize() {
  const [size, setSize] = useState(() => ({ width: window.innerWidth, height: window.innerHeight }));
  useEffect(() => {
    const onResize = () => setSize({ width: window.innerWidth, height: window.innerHeight });
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
  return size;
}

function measure(anchor: HTMLElement, width: number): PopoverPlacement {
  const paragraph = (anchor.closest("p") ?? anchor).getBoundingClientRect();
  const preview = document.querySelector(".settings-preview");
  return placePopover({
    paragraph,
    anchorLeft: anchor.getBoundingClientRect().left,
    windowWidth: window.innerWidth,
    windowHeight: window.innerHeight,
    previewLeft: preview ? preview.getBoundingClientRect().left : null,
    width,
  });
}

// The popover's backdrop is clear: a click on it closes the tray and goes on
// to the control the user saw under it (a tab of the rail, another word), so
// that click is not lost. The word that opened the tray only closes it.
function passClickThrough(backdrop: HTMLElement, anchor: HTMLElement | null, x: number, y: number): void {
  backdrop.style.pointerEvents = "none";
  const under = document.elementFromPoint(x, y);
  backdrop.style.pointerEvents = "";
  const control = under?.closest<HTMLElement>("button, a[href], [role='button'], input, select, textarea");
  if (!control || (anchor && anchor.contains(control))) return;
  if (control.matches("input, select, textarea")) control.focus();
  else control.click();
}

export function SettingsTray({ open, onClose, title, showTitle = false, className, popoverWidth = DEFAULT_POPOVER_WIDTH, children }: SettingsTrayProps) {
  const anchor = useContext(SettingsTrayAnchorContext);
  const { width: windowWidth } = useWindowSize();
  const popover = windowWidth >= POPOVER_BREAKPOINT && anchor !== null;
  const [placement, setPlacement] = useState<PopoverPlacement | null>(null);
  const [offset, setOffset] = useState(0);
  const drag = useRef<{ pointerId: number; startY: number } | null>(null);
  useBackButtonClose(open, onClose);

  useLayoutEffect(() => {
    if (!open || !popover || !anchor) return;
    const place = () => setPlacement(measure(anchor, popoverWidth));
    place();
    window.addEventListener("resize", place);
    return () => window.removeEventListener("resize", place);
  }, [open, popover, anchor, popoverWidth]);

  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [open, onClose]);

  if (!open) return null;
  const heading = showTitle ? (
    <div className="settings-tray__header">
      <h2 className="settings-tray__title">{title}</h2>
      <button type="button" className="settings-tray__close" aria-label="Close" onClick={onClose}>
        <LuX aria-hidden="true" />
      </button>
    </div>
  ) : (
    <h2 className="sr-only">{title}</h2>
  );
  const classes = (kind: string) => ["settings-tray", kind, className].filter(Boolean).join(" ");

  if (popover) {
    const style = placement
      ? { left: placement.left, width: placement.width, maxHeight: placement.maxHeight, ...("top" in placement ? { top: placement.top } : { bottom: placement.bottom }) }
      : { visibility: "hidden" as const };
    return (
      <>
        <div
          className="settings-tray-backdrop settings-tray-backdrop--clear"
          onClick={(e) => {
            onClose();
            passClickThrough(e.currentTarget, anchor, e.clientX, e.clientY);
          }}
          aria-hidden="true"
        />
        <div role="dialog" aria-modal="true" aria-label={title} className={classes("settings-popover")} style={style}>
          {heading}
          <div className="settings-tray__content">{children}</div>
        </div>
      </>
    );
  }

  const endDrag = (e: React.PointerEvent) => {
    if (drag.current?.pointerId !== e.pointerId) return;
    drag.current = null;
    const far = offset > DRAG_CLOSE_DISTANCE;
    setOffset(0);
    if (far) onClose();
  };
  return (
    <>
      <div className="settings-tray-backdrop" onClick={onClose} aria-hidden="true" />
      <div
        role="dialog"
        aria-modal="true"
        aria-label={title}
        className={classes("settings-sheet")}
        style={offset ? { transform: `translateY(${offset}px)`, transition: "none" } : undefined}
      >
        <div
          className="settings-sheet__handle"
          aria-hidden="true"
          onPointerDown={(e) => {
            drag.current = { pointerId: e.pointerId, startY: e.clientY };
            try {
              e.currentTarget.setPointerCapture(e.pointerId);
            } catch {
              // synthetic pointers cannot be captured
            }
          }}
          onPointerMove={(e) => {
            if (drag.current?.pointerId === e.pointerId) setOffset(Math.max(0, e.clientY - drag.current.startY));
          }}
          onPointerUp={endDrag}
          onPointerCancel={endDrag}
        />
        {heading}
        <div className="settings-tray__content">{children}</div>
      </div>
    </>
  );
}

export function CheckIcon() {
  return <LuCheck aria-hidden="true" size={18} className="settings-check" />;
}

export interface TrayOptionProps {
  selected: boolean;
  onSelect: () => void;
  label: ReactNode;
  sample?: ReactNode;
  className?: string;
  onPreview?: (on: boolean) => void;
}

export function TrayOption({ selected, onSelect, label, sample, className, onPreview }: TrayOptionProps) {
  return (
    <button
      type="button"
      aria-pressed={selected}
      className={["settings-tray-option", selected ? "is-selected" : null, className].filter(Boolean).join(" ")}
      onClick={onSelect}
      onPointerEnter={() => onPreview?.(true)}
      onPointerLeave={() => onPreview?.(false)}
      onFocus={() => onPreview?.(true)}
      onBlur={() => onPreview?.(false)}
    >
      <span className="settings-tray-option__label">
        {label}
        {selected && <CheckIcon />}
      </span>
      {sample !== undefined && <span className="settings-tray-option__sample">{sample}</span>}
    </button>
  );
}
