// The typography panel: font, text size, line height and text colour, with a
// peek that shows the book while a control is being used.
import { useAtom, useSetAtom } from "jotai";
import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { TopNavDropdownPanel } from "../common";
import {
  DEFAULT_LINE_HEIGHT,
  FONT_FAMILIES,
  clampFontSize,
  clampLineHeight,
  fontColorOptions,
  fontSizeAtom,
  lineHeightAtom,
  previewFontAtom,
  previewFontColorHexAtom,
  selectedFontAtom,
  selectedFontColorHexAtom,
} from "./typography";
import { installFontPreviews } from "./fonts";
import "./fontPanel.css";

export const PEEK_RELEASE_DELAY_MS = 700;
export const PEEK_AFTER_PICK_MS = 1_400;

type Section = "font" | "size" | "lineHeight" | "color";

/** Which section peeks: while a slider is held and a moment after; briefly after a button or a pick. */
export function useTypographyPeek(onPeekChange?: (peeking: boolean) => void) {
  const [active, setActive] = useState<Section | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const enabled = !!onPeekChange;
  useEffect(() => {
    if (enabled) onPeekChange!(active !== null);
  }, [active, enabled, onPeekChange]);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  const peekFor = useCallback(
    (section: Section, ms: number) => {
      if (!enabled) return;
      if (timer.current) clearTimeout(timer.current);
      setActive(section);
      timer.current = setTimeout(() => setActive(null), ms);
    },
    [enabled],
  );
  const hold = useCallback(
    (section: Section) => {
      if (!enabled) return;
      if (timer.current) clearTimeout(timer.current);
      setActive(section);
      const release = () => {
        window.removeEventListener("pointerup", release);
        window.removeEventListener("pointercancel", release);
        peekFor(section, PEEK_RELEASE_DELAY_MS);
      };
      window.addEventListener("pointerup", release);
      window.addEventListener("pointercancel", release);
    },
    [enabled, peekFor],
  );
  return { active: enabled ? active : null, peekFor, hold };
}

export function FontPanelContent({ onPeekChange }: { onPeekChange?: (peeking: boolean) => void }) {
  const [family, setFamily] = useAtom(selectedFontAtom);
  const [size, setSize] = useAtom(fontSizeAtom);
  const [lineHeight, setLineHeight] = useAtom(lineHeightAtom);
  const [color, setColor] = useAtom(selectedFontColorHexAtom);
  const setPreviewFont = useSetAtom(previewFontAtom);
  const setPreviewColor = useSetAtom(previewFontColorHexAtom);
  const peek = useTypographyPeek(onPeekChange);
  // Each family's name is shown in its own face; the faces load only now.
  useEffect(() => void installFontPreviews(FONT_FAMILIES), []);
  const colorLabel = fontColorOptions.find((c) => c.hex.toLowerCase() === color.toLowerCase())?.label ?? color;
  const section = (name: Section) => ({ "data-peek-section": name, "data-peek-active": peek.active === name ? "true" : undefined });

  return (
    <div
      className="font-panel"
      onPointerLeave={() => {
        setPreviewFont(null);
        setPreviewColor(null);
      }}
    >
      <section {...section("font")} onPointerLeave={() => setPreviewFont(null)}>
        <h3>Font</h3>
        <div className="font-panel__fonts" role="listbox" aria-label="Font">
          {FONT_FAMILIES.map((f) => (
            <button
              key={f}
              type="button"
              role="option"
              aria-selected={f === family}
              style={{ fontFamily: `"${f}", sans-serif` }}
              onPointerEnter={() => setPreviewFont(f)}
              onClick={() => {
                setFamily(f);
                setPreviewFont(null);
                peek.peekFor("font", PEEK_AFTER_PICK_MS);
              }}
            >
              {f}
            </button>
          ))}
        </div>
      </section>
      <section {...section("size")}>
        <h3>
          Text Size <span className="font-panel__value">{size}px</span>
        </h3>
        <div className="font-panel__row">
          <button type="button" aria-label="Decrease text size" onClick={() => (setSize(clampFontSize(size - 2)), peek.peekFor("size", PEEK_RELEASE_DELAY_MS))}>
            A−
          </button>
          <input type="range" min={14} max={32} step={1} value={size} aria-label="Text size" onPointerDown={() => peek.hold("size")} onChange={(e) => setSize(Number(e.target.value))} />
          <button type="button" aria-label="Increase text size" onClick={() => (setSize(clampFontSize(size + 2)), peek.peekFor("size", PEEK_RELEASE_DELAY_MS))}>
            A+
          </button>
        </div>
      </section>
      <section {...section("lineHeight")}>
        <h3>
          Line Height <span className="font-panel__value">{lineHeight.toFixed(1)}</span>
          {lineHeight !== DEFAULT_LINE_HEIGHT && (
            <button type="button" className="font-panel__reset" onClick={() => (setLineHeight(DEFAULT_LINE_HEIGHT), peek.peekFor("lineHeight", PEEK_RELEASE_DELAY_MS))}>
              Reset
            </button>
          )}
        </h3>
        <div className="font-panel__row">
          <button type="button" aria-label="Decrease line height" onClick={() => (setLineHeight(clampLineHeight(lineHeight - 0.1)), peek.peekFor("lineHeight", PEEK_RELEASE_DELAY_MS))}>
            −
          </button>
          <input
            type="range"
            min={1}
            max={2.5}
            step={0.1}
            value={lineHeight}
            aria-label="Line height"
            onPointerDown={() => peek.hold("lineHeight")}
            onChange={(e) => setLineHeight(Number(e.target.value))}
          />
          <button type="button" aria-label="Increase line height" onClick={() => (setLineHeight(clampLineHeight(lineHeight + 0.1)), peek.peekFor("lineHeight", PEEK_RELEASE_DELAY_MS))}>
            +
          </button>
        </div>
      </section>
      <section {...section("color")} onPointerLeave={() => setPreviewColor(null)}>
        <h3>
          Font Color <span className="font-panel__value">{colorLabel}</span>
        </h3>
        <div className="font-panel__swatches">
          {fontColorOptions.map((c) => (
            <button
              key={c.id}
              type="button"
              className="font-panel__swatch"
              aria-label={c.label}
              title={c.label}
              aria-pressed={c.hex.toLowerCase() === color.toLowerCase()}
              style={{ background: c.hex }}
              onPointerEnter={() => setPreviewColor(c.hex)}
              onClick={() => {
                setColor(c.hex);
                peek.peekFor("color", PEEK_RELEASE_DELAY_MS);
              }}
            />
          ))}
        </div>
      </section>
    </div>
  );
}

export interface FontPanelProps {
  open: boolean;
  onClose: () => void;
  anchorRef?: RefObject<HTMLElement | null>;
}

export function FontPanel({ open, onClose, anchorRef, ...classNames }: FontPanelProps & { positionClassName?: string; panelClassName?: string; contentClassName?: string }) {
  return (
    <TopNavDropdownPanel open={open} onClose={onClose} title="Typography" ariaLabel="Typography settings" anchorRef={anchorRef} {...classNames}>
      <FontPanelContent />
    </TopNavDropdownPanel>
  );
}
