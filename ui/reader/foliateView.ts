// The e-book view as the reader sees it: foliate-js's <foliate-view> element.
import type { EpubBook } from "../common";
import type { RelocateDetail, TocEntry } from "./readerAtoms";

export interface SectionContent {
  doc: Document;
  index: number;
  overlayer?: { hitTest?: (event: { x: number; y: number }) => unknown[] } | null;
}

export interface FoliateRenderer extends HTMLElement {
  setStyles(css: string): void;
  getContents(): SectionContent[];
  scrolled?: boolean;
  /** How far the view's content is scrolled (pages turned or scrolled), in px. */
  readonly start?: number;
}

export interface FoliateView extends HTMLElement {
  open(book: File | EpubBook): Promise<void>;
  init(options: { lastLocation?: string; showTextStart?: boolean }): Promise<void>;
  goTo(target: string | number): Promise<unknown>;
  prev(distance?: number): Promise<void>;
  next(distance?: number): Promise<void>;
  close(): void;
  resolveNavigation(target: string | number): { index: number } | undefined;
  getCFI(index: number, range: Range): string;
  getSectionFractions?(): number[];
  renderer: FoliateRenderer;
  lastLocation: RelocateDetail | null;
  book: {
    toc?: TocEntry[];
    sections: unknown[];
    metadata?: Record<string, unknown>;
    getCover?: () => Promise<Blob | null>;
  };
}

let defined: Promise<void> | null = null;
/** Loads foliate-js once; its module defines the custom element. */
export function defineFoliateView(): Promise<void> {
  defined ??= import("foliate-js/view.js").then(() => undefined);
  return defined;
}
