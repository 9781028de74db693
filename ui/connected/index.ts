// The connected services as the rest of the interface sees them. Callers
// import from here only; the inside of each module changes, these names do not.
// Screens that the first screen does not show load when first rendered.
import { lazy } from "react";
export { db, instantDatabaseNames, type AuthUser, type AuthState, type Query, type QueryState, type Row, type TxStep } from "./db";
export { uploadToCloud, type UploadRequest } from "./cloud/uploadToCloud";
export { syncBooksToCloudInternal, SYNC_COOLDOWN, type LocalLibrarySource } from "./cloud/syncBooks";
export { IN_FLIGHT } from "./cloud/inFlight";
export { api_default, replyText, REQUEST_TIMEOUT_MS, type DefineResponse } from "./api";
export {
  ReadingHistoryProvider,
  ReadingHistory,
  useReadingMetrics,
  recordListening,
  getHistoryContext,
  setHistoryContext,
  addDailySeconds,
  historyStore,
  type DailyTotals,
  type HistoryContext,
  type HistoryBook,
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
  isVoiceFollowerAtom,
  sessionBookDataAtom,
  sessionBookMetadataAtom,
  leaderFocalCfiAtom,
  isSessionBookOpenedAtom,
  JumpToLeaderButton,
  SessionBookPrompt,
  useVoiceBookSync,
  VoiceChatControls,
  VoiceChatAvatars,
  VoiceChatButton,
  VoiceChatPanel,
  type VoiceHost,
  type SessionBookOpen,
} from "./voice";
export { useVoiceFocalPoint } from "./presence/useVoiceFocalPoint";
export { useParticipantCursors } from "./presence/useParticipantCursors";
export { Chat, BookArtifactsList, Feedback } from "./sidePanel";
export { Login } from "./account/Login";
export { loginModalOpenAtom } from "./account/loginModalState";
export { useEnsureAccount } from "./account/useEnsureAccount";
export { AccountTray, type TrayFrameProps } from "./account/AccountTray";
/** The Store tab; render it inside a Suspense boundary. */
export const Store = lazy(() => import("./store/Store").then((m) => ({ default: m.Store })));
export { Extensions } from "./extensions/Extensions";
export { setStoreLibrary, type StoreLibraryAccess, type StoreImportArgs } from "./store/libraryAccess";
