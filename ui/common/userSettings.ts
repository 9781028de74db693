// User settings: one JSON object in local storage under "userSettings", read
// and written through one derived atom per member. A write replaces the whole
// object with that one member changed; a stored object is used as stored.
import { atom } from "jotai";
import { atomWithStorage, createJSONStorage } from "jotai/utils";

export type Tab = "home" | "library" | "store" | "settings";
export type Theme = "light" | "dark" | "system";
export interface Wallpaper {
  name: string;
  path: string;
}

export interface UserSettings {
  showGettingStarted: boolean;
  selectedTab: Tab;
  wallpaper: Wallpaper | null;
  theme: Theme;
  showReadingHistory?: boolean;
}

/** File names of the wallpapers shipped with the interface; the reader's list derives from them. */
export const WALLPAPER_FILES = ["forest.jpeg", "mountains.jpeg", "nebula.jpeg", "soft-light.jpeg", "spectral.jpg"];

export function wallpaperName(file: string): string {
  const base = file.replace(/\.[^.]*$/, "").replace(/-/g, " ");
  return base.charAt(0).toUpperCase() + base.slice(1);
}

export const wallpapers: Wallpaper[] = WALLPAPER_FILES.map((file) => ({ name: wallpaperName(file), path: `/wallpapers/${file}` }));

export const defaultUserSettings: UserSettings = {
  showGettingStarted: true,
  selectedTab: "home",
  wallpaper: wallpapers.find((w) => w.name === "Mountains") ?? wallpapers[0] ?? null,
  theme: "dark",
  showReadingHistory: true,
};

export const USER_SETTINGS_KEY = "userSettings";

// globalThis: outside a page (unit tests) there is no storage and the defaults hold.

export const userSettingsAtom = atomWithStorage<UserSettings>(USER_SETTINGS_KEY, defaultUserSettings, createJSONStorage<UserSettings>(() => globalThis.localStorage), {
  getOnInit: true,
});

function memberAtom<K extends keyof UserSettings>(key: K, read: (s: UserSettings) => NonNullable<UserSettings[K]> | UserSettings[K] = (s) => s[key]) {
  return atom(
    (get) => read(get(userSettingsAtom)),
    (get, set, value: UserSettings[K]) => set(userSettingsAtom, { ...get(userSettingsAtom), [key]: value }),
  );
}

export const showGettingStartedAtom = memberAtom("showGettingStarted");
export const selectedTabAtom = memberAtom("selectedTab");
export const wallpaperAtom = memberAtom("wallpaper");
export const themeAtom = memberAtom("theme");
export const showReadingHistoryAtom = memberAtom("showReadingHistory", (s) => s.showReadingHistory ?? true);

export const DARK_SCHEME_QUERY = "(prefers-color-scheme: dark)";

export function systemScheme(): "light" | "dark" {
  if (typeof window === "undefined" || typeof window.matchMedia !== "function") return "dark";
  return window.matchMedia(DARK_SCHEME_QUERY).matches ? "dark" : "light";
}

export function resolveTheme(theme: Theme, scheme: () => "light" | "dark" = systemScheme): "light" | "dark" {
  return theme === "system" ? scheme() : theme;
}

/** The theme with "system" replaced by the desktop's scheme, computed when read. */
export const resolvedThemeAtom = atom((get) => resolveTheme(get(themeAtom)));

export const settingsPageAtom = atom<"main" | "extensions">("main");
export const settingsSpotlightTargetAtom = atom<null | "tts-voice-model">(null);

export interface ReadingBuddySettings {
  showReadingBuddy: boolean;
  colors: { bodyMain: string; darkAccent: string; eyes: string; grid: string };
  companionType: string;
  horizontalPosition: number;
}

export const defaultReadingBuddySettings: ReadingBuddySettings = {
  showReadingBuddy: true,
  colors: { bodyMain: "#B8B2A5", darkAccent: "#8E8677", eyes: "#4E7CFF", grid: "#FFFFFF" },
  companionType: "cat",
  horizontalPosition: 10,
};

export const readingBuddySettingsAtom = atomWithStorage<ReadingBuddySettings>(
  "readingBuddySettingsAtom",
  defaultReadingBuddySettings,
  createJSONStorage<ReadingBuddySettings>(() => globalThis.localStorage),
  { getOnInit: true },
);
