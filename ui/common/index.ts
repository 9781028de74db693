// The floor of the interface: what every subsystem may use (buttons, toasts,
// loading activities, analytics, error reporting, the online state, user and
// deployment settings, device layout, the back button, small hooks). It
// depends on the platform only.
export * from "./Button";
export * from "./TopNavDropdownPanel";
export * from "./toast";
export * from "./loadingActivities";
export * from "./store";
export * from "./analytics";
export * from "./trackerScript";
export * from "./errorReporting";
export * from "./storageProbe";
export * from "./network";
export * from "./settings";
export * from "./userSettings";
export * from "./sidebarState";
export * from "./deviceLayout";
export * from "./backButton";
export * from "./useWindowWidth";
export * from "./formatList";
export * from "./failureReason";
// What the library and the reader share: the EPUB archive with its limits.
export * from "./epubArchive";
export * from "./markupDepth";
