// The connected services as the rest of the interface sees them. Callers
// import from here only; the inside of each module changes, these names do not.
// Screens that the first screen does not show load when first rendered.
import { lazy } from "react";
export { db, type AuthUser } from "./db";
export { uploadToCloud } from "./cloud/uploadToCloud";
export { syncBooksToCloudInternal, type LocalLibrarySource } from "./cloud/syncBooks";
export { api_default, type DefineResponse } from "./api";
export {
  ReadingHistoryProvider,
  ReadingHistory,
  useReadingMetrics,
  recordListening,
  getHistoryContext,
  setHistoryContext,
  addDailySeconds,
  type DailyTotals,
  type HistoryContext,
} from "./readingHistory";
export {
  VoiceChatProvider,
  useVoiceDeepLink,
  useIncomingVoiceInvites,
  useSessionBookOpener,
  VoiceInviteModal,
  VoiceJoinPrompt,
  currentRoomIdAtom,
  isInVoiceCallAtom,
  JumpToLeaderButton,
  SessionBookPrompt,
  VoiceChatControls,
  VoiceChatAvatars,
  VoiceChatButton,
  VoiceChatPanel,
  type VoiceHost,
} from "./voice";
export { useVoiceFocalPoint } from "./presence/useVoiceFocalPoint";
export { useParticipantCursors } from "./presence/useParticipantCursors";
export { Chat, BookArtifactsList, Feedback } from "./sidePanel";
export { Login } from "./account/Login";
export { loginModalOpenAtom } from "./account/loginModalState";
export { useEnsureAccount } from "./account/useEnsureAccount";
export { AccountTray } from "./account/AccountTray";
/** The Store tab; render it inside a Suspense boundary. */
export const Store = lazy(() => import("./store/Store").then((m) => ({ default: m.Store })));
export { Extensions } from "./extensions/Extensions";
export { setStoreLibrary, type StoreImportArgs } from "./store/libraryAccess";
