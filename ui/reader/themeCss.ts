// The style sheet handed to the book's section documents.
import { CODE_ELEMENTS, CODE_FACE_ATTRIBUTE, CODE_FONT_FAMILY } from "./codeFace";
import { KEEP_ATTRIBUTE, WHOLE_ATTRIBUTE } from "./keepTogether";

export const BOOK_PAGE_BACKGROUND = "#0A0B10";

export const LINE_ART_CSS = [
  'img[epub|type~="se:image.color-depth.black-on-transparent"]:not([epub|type~="se:image.style.realistic"]),',
  "img.epub-type-contains-word-se-image-color-depth-black-on-transparent:not(.epub-type-contains-word-se-image-style-realistic) {",
  "filter: invert(100%) !important;",
  "}",
].join("\n");

/**
 * The spoken sentence (read aloud) is the section document's selection; when
 * the book is not focused WebKit would draw it in the faint inactive colour.
 * Book pages are dark in both themes (the page colour or a wallpaper under
 * 70 % black, light text), so each theme's highlight is its accent made light
 * enough to stand out there and translucent enough to keep the text readable.
 */
export const READING_HIGHLIGHT = {
  dark: "rgba(140, 173, 159, 0.42)",
  light: "rgba(122, 160, 178, 0.45)",
} as const;

export interface BookStyleSettings {
  fontSize: number;
  lineHeight: number;
  fontFamily: string | null;
  fontColor: string | null;
  /** A wallpaper is chosen: the page shows through the book. */
  skipBackground: boolean;
  /** Background of selected text, focused or not; absent leaves WebKit's own. */
  highlightColor?: string;
}

const block = (selector: string, rules: string[]) => `${selector} {${rules.join(";\n")};}`;

// Height a heading or label reserves below itself, over the first lines of
// what follows (keepTogether.ts): two lines of text, and for each heading
// or label right after it, room for that one.
const FOLLOWING_LINES = 2;
const FOLLOWING_BLOCK_REM = 4;

function keepTogetherRules(lineHeight: number): string[] {
  const lines = FOLLOWING_LINES * lineHeight;
  const tail = (chain: number) => {
    const rem = Math.round((lines + (chain - 1) * FOLLOWING_BLOCK_REM) * 100) / 100;
    return [`height: ${rem}rem !important`, `margin-bottom: -${rem}rem !important`];
  };
  const kept = `html body [${KEEP_ATTRIBUTE}]`;
  return [
    block(kept, ["break-inside: avoid !important", "-webkit-column-break-inside: avoid !important", "break-after: avoid !important"]),
    block(`${kept}::after`, ['content: "" !important', "display: block !important", ...tail(1)]),
    block(`html body [${KEEP_ATTRIBUTE}="2"]::after`, tail(2)),
    block(`html body [${KEEP_ATTRIBUTE}="3"]::after`, tail(3)),
    block(`html body [${WHOLE_ATTRIBUTE}]`, ["break-inside: avoid !important", "-webkit-column-break-inside: avoid !important"]),
  ];
}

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
  const all = block("html body, html body *", [...lineRule, ...colorRules]);
  // The reading family is for text: code keeps a monospace face (codeFace.ts)
  // and is never justified, so listings and commands read as written.
  const code = `:is(${CODE_ELEMENTS})`;
  const text = familyRule.length > 0 ? [block(`html body *:not(${code}, ${code} *)`, familyRule)] : [];
  const codeRules = [
    block(`html body ${code}`, ["text-align: start !important", "-webkit-hyphens: manual !important", "hyphens: manual !important"]),
    block(`html body [${CODE_FACE_ATTRIBUTE}]`, [`font-family: "${CODE_FONT_FAMILY}", monospace !important`]),
  ];
  const keep = keepTogetherRules(lineRule.length > 0 ? settings.lineHeight : 1.5);
  const selection = settings.highlightColor ? [block("::selection", [`background-color: ${settings.highlightColor} !important`])] : [];
  const sheet = [root, all, ...text, ...codeRules, ...keep, ...selection, LINE_ART_CSS].join("\n");
  return fontCss ? `${fontCss}\n${sheet}` : sheet;
}
