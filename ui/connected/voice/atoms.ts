// The voice-room state of the page: plain atoms, made with the page and never
// persisted. The three derived ones say whether the user is in a call and
// which role they have once the room record has been read.
import { atom } from "jotai";

export type VoiceJoinSource = "created" | "invite";
export type SessionBookSource = "local" | "downloaded";

export interface VoiceParticipant {
  id: string;
  name: string;
  isSpeaking: boolean;
  isMuted: boolean;
}

export interface SessionBookMetadata {
  bookId: string;
  title: string;
  author: string;
  contentKey: string;
  storagePath: string;
}

export interface PendingSessionBook {
  metadata: SessionBookMetadata;
  data: ArrayBuffer;
}

export const currentRoomIdAtom = atom<string | null>(null);
export const voiceTokenAtom = atom<string | null>(null);
export const livekitUrlAtom = atom<string | null>(null);
export const voiceJoinSourceAtom = atom<VoiceJoinSource | null>(null);
export const isInVoiceCallAtom = atom((get) => get(currentRoomIdAtom) !== null);
export const voiceParticipantsAtom = atom<VoiceParticipant[]>([]);
export const isVoiceMutedAtom = atom(false);
export const isVoiceConnectingAtom = atom(false);
export const voiceErrorAtom = atom<string | null>(null);
export const showVoiceInviteModalAtom = atom(false);
export const showVoiceJoinPromptAtom = atom(false);
export const pendingRoomIdAtom = atom<string | null>(null);
export const isSessionBookLoadingAtom = atom(false);
export const sessionBookDataAtom = atom<ArrayBuffer | null>(null);
export const isSessionBookOpenedAtom = atom(false);
export const sessionBookMetadataAtom = atom<SessionBookMetadata | null>(null);
export const sessionBookSourceAtom = atom<SessionBookSource | null>(null);
export const leaderFocalCfiAtom = atom<string | null>(null);
export const roomCreatorIdAtom = atom<string | null>(null);
export const isFollowingLeaderAtom = atom(true);
export const currentUserIdAtom = atom<string | null>(null);
export const isVoiceLeaderDerivedAtom = atom((get) => {
  const room = get(currentRoomIdAtom);
  const creator = get(roomCreatorIdAtom);
  return room !== null && creator !== null && get(currentUserIdAtom) === creator;
});
export const isVoiceFollowerAtom = atom((get) => {
  const room = get(currentRoomIdAtom);
  const creator = get(roomCreatorIdAtom);
  return room !== null && creator !== null && get(currentUserIdAtom) !== creator;
});
export const showSessionBookPromptAtom = atom(false);
export const pendingSessionBookAtom = atom<PendingSessionBook | null>(null);
