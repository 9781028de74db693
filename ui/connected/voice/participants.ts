// The participant entries of the voice panel and the avatar row, rebuilt from
// the connection's participants on every change they report.
import type { VoiceParticipant } from "./atoms";
import type { RoomParticipant } from "./room/seam";

export function toParticipantEntries(list: RoomParticipant[]): VoiceParticipant[] {
  return list.map((p) => ({
    id: p.identity,
    name: p.name ? p.name : p.identity,
    isSpeaking: p.isSpeaking,
    isMuted: p.isMicrophoneEnabled === false,
  }));
}
