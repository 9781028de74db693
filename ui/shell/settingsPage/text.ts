// Words and sentences of the settings page, kept apart from the components
// so their rules can be checked without a page.
import type { Theme } from "../../common";

export type Device = "computer" | "phone";
export type TrayId = "voice" | "highlight" | "theme" | "background" | "companion" | "home" | "account" | "storage" | "about";
export type PreviewKind = "background" | "theme" | "companion" | "highlight";

export const PREVIEW_MIN_WIDTH = 1180;
export const POPOVER_BREAKPOINT = 900;
export const DRAG_CLOSE_DISTANCE = 80;
export const POPOVER_EDGE = 16;
export const POPOVER_MIN_ROOM = 280;
export const DEFAULT_POPOVER_WIDTH = 400;
export const WIDE_POPOVER_WIDTH = 440;

export const SENTENCE_OF_TRAY: Partial<Record<TrayId, number>> = {
  voice: 0,
  highlight: 0,
  theme: 1,
  background: 1,
  companion: 2,
  home: 2,
};

export { formatList } from "../../common";

export function voiceWord(native: boolean, device: Device, voiceLabel: string | undefined): string {
  return native ? `my ${device}'s voice` : `${voiceLabel ?? "Pelio"}'s voice`;
}

export function highlightWord(on: boolean): string {
  return on ? "highlight each sentence" : "keep the text plain";
}

export function themeWord(theme: Theme, device: Device): string {
  return theme === "system" ? `like my ${device}` : theme;
}

export function companionWord(show: boolean, type: string): string {
  if (!show) return "No one";
  return type === "dog" ? "A dog" : "A cat";
}

export function homeWord(show: boolean): string {
  return show ? "shows" : "hides";
}

export function previewStatus(kind: PreviewKind, value: unknown, device: Device): string {
  switch (kind) {
    case "background": {
      const name = (value as { name?: string } | null)?.name;
      return `Previewing ${value ? name : "no background"}`;
    }
    case "theme":
      return `Previewing ${value === "system" ? `your ${device}'s theme` : `${String(value)} theme`}`;
    case "companion":
      return `Previewing ${value ? `the ${String(value)}` : "no companion"}`;
    case "highlight":
      return `Previewing ${value ? "highlighting" : "plain text"}`;
  }
}

export interface PopoverInput {
  paragraph: { top: number; bottom: number };
  anchorLeft: number;
  windowWidth: number;
  windowHeight: number;
  previewLeft: number | null;
  width: number;
}
export type PopoverPlacement = { left: number; width: number; maxHeight: number } & ({ top: number } | { bottom: number });

/** Beside the word that opened it: below its paragraph, or above when there is more room there. */
export function placePopover({ paragraph, anchorLeft, windowWidth, windowHeight, previewLeft, width }: PopoverInput): PopoverPlacement {
  const rightLimit = previewLeft !== null ? previewLeft - 24 : windowWidth - POPOVER_EDGE;
  const left = Math.max(POPOVER_EDGE, Math.min(anchorLeft - 24, rightLimit - width));
  const below = windowHeight - paragraph.bottom - 32;
  if (below < POPOVER_MIN_ROOM && paragraph.top > below) {
    return { left, width, bottom: windowHeight - paragraph.top + 14, maxHeight: paragraph.top - 32 };
  }
  return { left, width, top: paragraph.bottom + 14, maxHeight: below };
}
