// The style sheet handed to the book's section documents.
export const BOOK_PAGE_BACKGROUND = "#0A0B10";

export const LINE_ART_CSS = [
  'img[epub|type~="se:image.color-depth.black-on-transparent"]:not([epub|type~="se:image.style.realistic"]),',
  "img.epub-type-contains-word-se-image-color-depth-black-on-transparent:not(.epub-type-contains-word-se-image-style-realistic) {",
  "filter: invert(100%) !important;",
  "}",
].join("\n");

export interface BookStyleSettings {
  fontSize: number;
  lineHeight: number;
  fontFamily: string | null;
  fontColor: string | null;
  /** A wallpaper is chosen: the page shows through the book. */
  skipBackground: boolean;
}

const block = (selector: string, rules: string[]) => `${selector} {${rules.join(";\n")};}`;

export function generateFoliateCSS(settings: BookStyleSettings, fontCss?: string | null): string {
  const familyRule = settings.fontFamily ? [`font-family: "${settings.fontFamily}", sans-serif !important`] : [];
  const lineRule = settings.lineHeight >= 1 && settings.lineHeight <= 2.5 ? [`line-height: ${settings.lineHeight} !important`] : [];
  const colorRules = settings.fontColor ? [`color: ${settings.fontColor} !important`, `-webkit-text-fill-color: ${settings.fontColor} !important`] : [];
  const sizeRule = settings.fontSize >= 14 && settings.fontSize <= 32 ? [`font-size: ${settings.fontSize}px !important`] : [];
  const root = block("html, body", [
    ...sizeRule,
    ...familyRule,
    ...lineRule,
    ...colorRules,
    `background: ${settings.skipBackground ? "transparent" : BOOK_PAGE_BACKGROUND} !important`,
    "-webkit-text-size-adjust: 100% !important",
    "text-size-adjust: 100% !important",
  ]);
  const all = block("html body, html body *", [...familyRule, ...lineRule, ...colorRules]);
  const sheet = [root, all, LINE_ART_CSS].join("\n");
  return fontCss ? `${fontCss}\n${sheet}` : sheet;
}
