// The floor of the interface: what every subsystem may use (buttons, toasts,
// loading activities, analytics, error reporting, the online state, user and
// deployment settings, device layout, the back button, small hooks). It
// depends on the platform only. Test harnesses find more in ./testing.
export { Button, LoadingSpinner } from "./Button";
export { TopNavDropdownPanel } from "./TopNavDropdownPanel";
export { showToast, useToast, toastsAtom, TOAST_HOST_ID, readerToastsReachAtom, type ToastType } from "./toast";
export { activityActions, progressPercent, useLoadingActivities, loadingActivitiesAtom } from "./loadingActivities";
export { appStore } from "./store";
export {
  trackEvent,
  setAnalyticsAccountState,
  setAnalyticsLibraryState,
  trackBookImportFailure,
  readerEnvironment,
  summarizeReadingSession,
  type EventData,
  type ReadingSession,
} from "./analytics";
export { loadTrackerScript } from "./trackerScript";
export { startErrorReporting, reportError, reportUnhandledRejection } from "./errorReporting";
export { settleWithin, checkWebviewStorage, inspectIndexedDb } from "./storageProbe";
export { useNetworkStatus, isOnlineAtom } from "./network";
export { uiSettings, isLoopbackAddress } from "./settings";
export {
  resolveTheme,
  wallpapers,
  selectedTabAtom,
  wallpaperAtom,
  themeAtom,
  showReadingHistoryAtom,
  resolvedThemeAtom,
  settingsPageAtom,
  settingsSpotlightTargetAtom,
  readingBuddySettingsAtom,
  DARK_SCHEME_QUERY,
  type Tab,
  type Theme,
  type Wallpaper,
} from "./userSettings";
export {
  SidebarApp,
  DEFAULT_SIDEBAR_WIDTH,
  MIN_SIDEBAR_WIDTH,
  MAX_SIDEBAR_WIDTH,
  showLeftSidebarAtom,
  showRightSidebarAtom,
  currentSidebarAppAtom,
  rightSideBarWidthAtom,
  sidebarResizeCountAtom,
  isSidebarResizingAtom,
} from "./sidebarState";
export { useIsMobilePlatform, useSafeAreaLayout, useTrackSafeAreaLayout, type BarEdge } from "./deviceLayout";
export { useBackButtonClose } from "./backButton";
export { useWindowWidth } from "./useWindowWidth";
export { formatList } from "./formatList";
export { failureReason, failureText } from "./failureReason";
// What the library and the reader share: the EPUB archive with its limits.
export { openEpubArchive, openEpubBook, checkBookDocuments, isBookRefused, type EpubArchive, type EpubBook } from "./epubArchive";
