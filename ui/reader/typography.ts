// Typography settings of the reader, kept in the key-value file
// "settings.json": read when an atom is first used, saved on every write.
import { atom, type Atom, type WritableAtom } from "jotai";
import { loadStore } from "../platform";
import { FONT_FAMILIES } from "./fontFamilies";

export { FONT_FAMILIES };
export const SETTINGS_FILE = "settings.json";

export const DEFAULT_FONT_SIZE = 17;
export const DEFAULT_LINE_HEIGHT = 1.5;
export const DEFAULT_FONT_FAMILY = "Lato";
export const DEFAULT_FONT_COLOR = "#E6E7EF";

export const fontColorOptions = [
  { id: "default", label: "Default", hex: "#E6E7EF" },
  { id: "warm", label: "Warm", hex: "#EDE6D8" },
  { id: "soft", label: "Soft Gray", hex: "#C9CED8" },
  { id: "blue", label: "Blue Gray", hex: "#C8D3E6" },
  { id: "mint", label: "Mint", hex: "#BFEDE3" },
] as const;

/** True only for a family of the font list: the one check before a family reaches a file name or an address. */
export function isListedFontFamily(value: unknown): value is string {
  return typeof value === "string" && (FONT_FAMILIES as readonly string[]).includes(value);
}

// The colour goes into the book's style sheet, so only a plain hex colour is
// taken from the file.
const HEX_COLOR = /^#(?:[0-9a-fA-F]{3}|[0-9a-fA-F]{4}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$/;
export function isHexColor(value: unknown): value is string {
  return typeof value === "string" && HEX_COLOR.test(value);
}

export const clampFontSize = (n: number) => Math.min(32, Math.max(14, n));
export const clampLineHeight = (v: number) => Math.round(Math.min(2.5, Math.max(1, v)) * 10) / 10;

interface SettingSpec<T> {
  key: string;
  fallback: T;
  read: (stored: unknown) => T;
  write: (value: T) => T;
  readFailure?: string;
  writeFailure?: string;
}

interface StoredSetting<T> extends WritableAtom<T, [T], void> {
  /** True once the file has been read (or failed to be). */
  loadedAtom: Atom<boolean>;
}

function storedSetting<T>(spec: SettingSpec<T>): StoredSetting<T> {
  const base = atom<{ value: T; loaded: boolean }>({ value: spec.fallback, loaded: false });
  let touched = false;
  base.onMount = (set) => {
    loadStore(SETTINGS_FILE)
      .then((store) => store.get<unknown>(spec.key))
      .then((stored) => {
        if (!touched) set({ value: spec.read(stored), loaded: true });
        else set((prev) => ({ ...prev, loaded: true }));
      })
      .catch((error) => {
        if (spec.readFailure) console.error(spec.readFailure, error);
        set((prev) => ({ ...prev, loaded: true }));
      });
  };
  const setting = atom(
    (get) => get(base).value,
    (_get, set, value: T) => {
      touched = true;
      const next = spec.write(value);
      set(base, { value: next, loaded: true });
      loadStore(SETTINGS_FILE)
        .then(async (store) => {
          await store.set(spec.key, next);
          await store.save();
        })
        .catch((error) => {
          if (spec.writeFailure) console.error(spec.writeFailure, error);
          else console.error(`Failed to save ${spec.key}:`, error);
        });
    },
  ) as StoredSetting<T>;
  setting.loadedAtom = atom((get) => get(base).loaded);
  return setting;
}

const isNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

export const fontSizeAtom = storedSetting<number>({
  key: "fontSize",
  fallback: DEFAULT_FONT_SIZE,
  read: (v) => (isNumber(v) ? v : DEFAULT_FONT_SIZE),
  write: (v) => clampFontSize(isNumber(v) ? v : DEFAULT_FONT_SIZE),
  readFailure: "Failed to get font size:",
  writeFailure: "Failed to save font size:",
});

export const lineHeightAtom = storedSetting<number>({
  key: "lineHeight",
  fallback: DEFAULT_LINE_HEIGHT,
  read: (v) => (isNumber(v) ? v : DEFAULT_LINE_HEIGHT),
  write: (v) => clampLineHeight(isNumber(v) ? v : DEFAULT_LINE_HEIGHT),
  readFailure: "Failed to get line height:",
  writeFailure: "Failed to save line height:",
});

export const selectedFontAtom = storedSetting<string>({
  key: "fontFamily",
  fallback: DEFAULT_FONT_FAMILY,
  read: (v) => (isListedFontFamily(v) ? v : DEFAULT_FONT_FAMILY),
  write: (v) => (isListedFontFamily(v) ? v : DEFAULT_FONT_FAMILY),
});

export const selectedFontColorHexAtom = storedSetting<string>({
  key: "fontColor",
  fallback: DEFAULT_FONT_COLOR,
  read: (v) => (isHexColor(v) ? v : DEFAULT_FONT_COLOR),
  write: (v) => (isHexColor(v) ? v : DEFAULT_FONT_COLOR),
});

export const previewFontAtom = atom<string | null>(null);
export const previewFontColorHexAtom = atom<string | null>(null);

/** The family and colour in effect: a preview when set, else the stored value. */
export const effectiveFontAtom = atom((get) => get(previewFontAtom) ?? get(selectedFontAtom));
export const effectiveFontColorAtom = atom((get) => get(previewFontColorHexAtom) ?? get(selectedFontColorHexAtom));
