// The voice rooms and shared reading, as the connected services' index passes
// them on. Presence (where each participant reads) builds on these and is
// passed on from its own files.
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
export { VoiceInviteModal } from "./InviteSection";
export { VoiceJoinPrompt } from "./VoiceJoinPrompt";
export { SessionBookPrompt } from "./SessionBookPrompt";
export { VoiceChatPanel, VoiceChatButton, VoiceChatControls } from "./VoiceChatPanel";
export { JumpToLeaderButton } from "./JumpToLeader";
export { VoiceChatAvatars } from "./ParticipantsList";
export type { VoiceHost } from "./host";
