// The voice rooms and shared reading, as the connected services' index passes
// them on. Presence (where each participant reads) builds on these and is
// passed on from its own files.
import { lazyComponent } from "../../common";
export {
  currentRoomIdAtom,
  isInVoiceCallAtom,
  isVoiceFollowerAtom,
  sessionBookDataAtom,
  sessionBookMetadataAtom,
  leaderFocalCfiAtom,
  isSessionBookOpenedAtom,
} from "./atoms";
export { VoiceChatProvider } from "./VoiceChatProvider";
export { useVoiceDeepLink } from "./useVoiceDeepLink";
export { useIncomingVoiceInvites } from "./invites";
export { useSessionBookOpener, type SessionBookOpen } from "./sessionBookOpener";
export { useVoiceBookSync } from "./bookSync";
// The invitation and join windows show on an invitation only; their code
// loads apart from the page's entry.
export const VoiceInviteModal = lazyComponent(() => import("./InviteSection"), "VoiceInviteModal");
export const VoiceJoinPrompt = lazyComponent(() => import("./VoiceJoinPrompt"), "VoiceJoinPrompt");
export { SessionBookPrompt } from "./SessionBookPrompt";
export { VoiceChatPanel, VoiceChatButton, VoiceChatControls } from "./VoiceChatPanel";
export { JumpToLeaderButton } from "./JumpToLeader";
export { VoiceChatAvatars } from "./ParticipantsList";
export type { VoiceHost } from "./host";
