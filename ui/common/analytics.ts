// Usage analytics: every usage event goes through trackEvent, which queues
// up to 50 events until the tracker script is ready, adds the common context,
// and drops everything once analytics is disabled for the installation.
//
//   trackEvent("book_opened", { windowWidth: 1200 });
//   await setAnalyticsAccountState(true, false, user.id, user.email);
import { getPlatform, getVersion } from "../platform";

export const INSTALLATION_ID_KEY = "pelio.analytics.installation-id";
export const ANALYTICS_DISABLED_KEY = "pelio.analytics.disabled";
export const UMAMI_DISABLED_KEY = "umami.disabled";
export const UMAMI_WAIT_MS = 10_000;
export const MAX_QUEUED_EVENTS = 50;
const TRACKER_POLL_MS = 100;

export type EventData = Record<string, unknown>;
export interface UmamiTracker {
  track(payload: (defaults: EventData) => EventData): unknown;
  identify(id: string, data: EventData): unknown;
}

type StorageLike = Pick<Storage, "getItem" | "setItem">;

export interface AnalyticsEnvironment {
  tracker: () => UmamiTracker | undefined;
  storage: () => StorageLike | undefined;
  version: () => Promise<string>;
  platform: () => Promise<string>;
  sleep: (ms: number) => Promise<void>;
  now: () => number;
}

const browserEnvironment: AnalyticsEnvironment = {
  tracker: () => (globalThis as { umami?: UmamiTracker }).umami,
  storage: () => {
    try {
      return globalThis.localStorage;
    } catch {
      return undefined;
    }
  },
  version: getVersion,
  platform: getPlatform,
  sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
  now: () => Date.now(),
};

function defaultStorage(): StorageLike | undefined {
  return env.storage();
}

export function isAnalyticsDisabled(storage: StorageLike | undefined = defaultStorage()): boolean {
  try {
    return storage?.getItem(ANALYTICS_DISABLED_KEY) === "1";
  } catch {
    return false;
  }
}

let memoryInstallationId = "";

export function getInstallationId(storage: StorageLike | undefined = defaultStorage()): string {
  try {
    const stored = storage?.getItem(INSTALLATION_ID_KEY);
    if (stored) return stored;
  } catch {
    // fall through to a fresh id
  }
  if (!memoryInstallationId) memoryInstallationId = `install_${crypto.randomUUID()}`;
  try {
    storage?.setItem(INSTALLATION_ID_KEY, memoryInstallationId);
  } catch {
    // the id lives only for this page
  }
  return memoryInstallationId;
}

type LibrarySize = "empty" | "one" | "few" | "many";

interface State {
  context: EventData;
  accountEmail: string;
  installationId: string;
  ready: boolean;
  accountStateKnown: boolean;
  appOpenedTracked: boolean;
  analyticsDisabled: boolean;
  queuedEvents: { event: string; data: EventData }[];
  initialisation: Promise<void> | null;
  identifyChain: Promise<void>;
}

let env: AnalyticsEnvironment = browserEnvironment;
let state: State = freshState();

function freshState(): State {
  return {
    context: { surface: "app" },
    accountEmail: "",
    installationId: "",
    ready: false,
    accountStateKnown: false,
    appOpenedTracked: false,
    analyticsDisabled: false,
    queuedEvents: [],
    initialisation: null,
    identifyChain: Promise.resolve(),
  };
}

/** For tests: a fresh module state over the given environment. */
export function resetAnalytics(overrides: Partial<AnalyticsEnvironment> = {}): void {
  env = { ...browserEnvironment, ...overrides };
  state = freshState();
  memoryInstallationId = "";
}

function disabledNow(): boolean {
  if (!state.analyticsDisabled && isAnalyticsDisabled(env.storage())) state.analyticsDisabled = true;
  return state.analyticsDisabled;
}

function send(event: string, data: EventData): void {
  const tracker = env.tracker();
  if (!tracker) return;
  try {
    tracker.track((defaults) => ({ ...defaults, id: state.installationId, name: event, data: { ...state.context, ...data } }));
  } catch (error) {
    console.warn("Analytics tracking failed:", error);
  }
}

export function trackEvent(event: string, data: EventData = {}): void {
  if (state.analyticsDisabled) return;
  if (state.ready && env.tracker()) {
    send(event, data);
    return;
  }
  if (state.queuedEvents.length < MAX_QUEUED_EVENTS) state.queuedEvents.push({ event, data });
}

function identify(): Promise<void> {
  state.identifyChain = state.identifyChain.then(async () => {
    if (state.analyticsDisabled) return;
    const signedInWithId = state.context.signedIn === true && typeof state.context.userId === "string";
    try {
      await env.tracker()?.identify(state.installationId, {
        ...state.context,
        userId: signedInWithId ? state.context.userId : "",
        email: signedInWithId ? state.accountEmail : "",
      });
    } catch {
      console.warn("Analytics identification failed");
    }
  });
  return state.identifyChain;
}

function flushQueueAndOpen(): void {
  state.appOpenedTracked = true;
  const queued = state.queuedEvents;
  state.queuedEvents = [];
  for (const { event, data } of queued) send(event, data);
  send("app_opened", {});
}

async function waitForTracker(): Promise<UmamiTracker | undefined> {
  const start = env.now();
  for (;;) {
    const tracker = env.tracker();
    if (tracker) return tracker;
    if (env.now() - start >= UMAMI_WAIT_MS) return undefined;
    await env.sleep(TRACKER_POLL_MS);
  }
}

function initialise(): Promise<void> {
  state.initialisation ??= (async () => {
    if (disabledNow()) {
      state.queuedEvents = [];
      return;
    }
    if (!(await waitForTracker())) {
      // Events keep queueing and are never sent on this page.
      return;
    }
    const [appVersion, platform] = await Promise.all([
      env.version().then(String, () => "unknown"),
      env.platform().then(String, () => "unknown"),
    ]);
    Object.assign(state.context, { surface: "app", measurementVersion: 2, appVersion, platform });
    state.installationId = getInstallationId(env.storage());
    await identify();
    state.ready = true;
    if (state.accountStateKnown && !state.appOpenedTracked) flushQueueAndOpen();
  })();
  return state.initialisation;
}

export async function setAnalyticsAccountState(signedIn: boolean, excluded = false, userId?: string | null, email?: string | null): Promise<void> {
  if (excluded) {
    state.analyticsDisabled = true;
    state.queuedEvents = [];
    const storage = env.storage();
    for (const key of [ANALYTICS_DISABLED_KEY, UMAMI_DISABLED_KEY]) {
      try {
        storage?.setItem(key, "1");
      } catch {
        // disabled for this page at least
      }
    }
  }
  if (disabledNow()) {
    state.queuedEvents = [];
    return;
  }
  const previous = state.context.signedIn;
  const withId = signedIn && typeof userId === "string" && userId !== "";
  state.context.signedIn = signedIn;
  delete state.context.userId;
  if (withId) state.context.userId = userId;
  state.accountEmail = withId ? (email ?? "").trim() : "";
  state.accountStateKnown = true;
  await initialise();
  if (!state.ready || !env.tracker()) return;
  await identify();
  if (!state.appOpenedTracked) flushQueueAndOpen();
  else if (typeof previous === "boolean" && previous !== signedIn) send("account_state_changed", {});
}

export function librarySizeClass(count: number): LibrarySize {
  if (count <= 0) return "empty";
  if (count === 1) return "one";
  if (count <= 5) return "few";
  return "many";
}

export function setAnalyticsLibraryState(count: number): void {
  const size = librarySizeClass(count);
  if (state.context.librarySize === size) return;
  state.context.librarySize = size;
  if (state.ready && state.accountStateKnown) send("library_state_changed", {});
}

const IMPORT_FILE_TYPES = new Set(["epub", "pdf", "mobi", "azw", "azw3", "kfx", "fb2", "cbz", "cbr", "djvu", "txt", "rtf", "doc", "docx", "html", "zip"]);

export function importFileType(path: string): string {
  const segment = path.split(/[/\\]/).pop() ?? "";
  const dot = segment.lastIndexOf(".");
  const ext = dot > 0 ? segment.slice(dot + 1).toLowerCase() : "";
  return IMPORT_FILE_TYPES.has(ext) ? ext : "other";
}

export function trackBookImportFailure(reason: string, source: string, path?: string): void {
  const data: EventData = { reason, source };
  if (reason === "unsupported_file" && path !== undefined) data.fileType = importFileType(path);
  trackEvent("book_import_failed", data);
}

export function readerEnvironment({ windowWidth, scrolled, readingBuddy, wallpaper }: { windowWidth: number; scrolled: boolean; readingBuddy: unknown; wallpaper: unknown }) {
  const width = Number.isFinite(windowWidth) ? Math.floor(windowWidth / 100) * 100 : 0;
  return { windowWidth: width, readerFlow: scrolled ? "scrolled" : "paginated", readingBuddy, readerWallpaper: wallpaper };
}

export interface ReadingSession {
  bookId: string;
  startedAt: number;
  activityIntervals: number;
  readingStarted: boolean;
}

export function summarizeReadingSession(session: ReadingSession, now: number = Date.now()) {
  return {
    durationSeconds: Math.max(0, Math.round((now - session.startedAt) / 1000)),
    activityIntervals: session.activityIntervals,
    meaningfulReading: session.activityIntervals > 0,
  };
}
