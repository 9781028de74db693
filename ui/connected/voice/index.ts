// The voice rooms, their presence and shared reading, as the connected
// services' index passes them on.
export * from "./atoms";
export { VoiceChatProvider } from "./VoiceChatProvider";
export { useVoiceDeepLink } from "./useVoiceDeepLink";
export { useIncomingVoiceInvites, notifyInvite } from "./invites";
export { useSessionBookOpener, type SessionBookOpen } from "./sessionBookOpener";
export { useVoiceBookSync } from "./bookSync";
export { VoiceInviteModal } from "./InviteSection";
export { VoiceJoinPrompt } from "./VoiceJoinPrompt";
export { SessionBookPrompt } from "./SessionBookPrompt";
export { VoiceChatPanel, VoiceChatButton, VoiceChatControls } from "./VoiceChatPanel";
export type { VoiceHost } from "./host";
export { useVoiceFocalPoint } from "../presence/useVoiceFocalPoint";
export { useParticipantCursors } from "../presence/useParticipantCursors";
export { JumpToLeaderButton } from "../presence/JumpToLeader";
export { VoiceChatAvatars } from "../presence/ParticipantsList";
