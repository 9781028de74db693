// Who is in the call: the voice panel's list and the top bar's avatar row.
import { useAtomValue, useSetAtom } from "jotai";
import { LuMicOff } from "react-icons/lu";
import { SidebarApp, currentSidebarAppAtom, showRightSidebarAtom } from "../../common";
import { isInVoiceCallAtom, voiceParticipantsAtom, type VoiceParticipant } from "./atoms";
import { getAvatarColor, getInitials } from "./avatars";

function statusOf(p: VoiceParticipant): string {
  if (p.isSpeaking) return "Speaking";
  return p.isMuted ? "Muted" : "Connected";
}

export function ParticipantsList() {
  const participants = useAtomValue(voiceParticipantsAtom);
  if (participants.length === 0) return <p className="voice-participants__empty">No participants yet</p>;
  return (
    <ul className="voice-participants" aria-label="Participants">
      {participants.map((p) => (
        <li key={p.id} className={`voice-participant${p.isSpeaking ? " is-speaking" : ""}`}>
          <span className={`voice-avatar voice-avatar--40 ${getAvatarColor(p.id)}${p.isSpeaking ? " is-speaking" : ""}`} aria-hidden="true">
            {getInitials(p.name)}
            {p.isSpeaking && !p.isMuted && <span className="voice-avatar__dot voice-pulse" />}
          </span>
          <span className="voice-participant__text">
            <span className="voice-participant__name">{p.name}</span>
            <span className="voice-participant__status">{statusOf(p)}</span>
          </span>
          {p.isMuted && <LuMicOff className="voice-participant__muted" aria-label="Muted" />}
        </li>
      ))}
    </ul>
  );
}

const SHOWN_AVATARS = 4;

function avatarTitle(p: VoiceParticipant): string {
  return `${p.name}${p.isMuted ? " (muted)" : ""}${p.isSpeaking ? " (speaking)" : ""}`;
}

export function VoiceChatAvatars() {
  const inCall = useAtomValue(isInVoiceCallAtom);
  const participants = useAtomValue(voiceParticipantsAtom);
  const showSidebar = useSetAtom(showRightSidebarAtom);
  const selectApp = useSetAtom(currentSidebarAppAtom);
  if (!inCall || participants.length === 0) return null;
  const extra = participants.length - SHOWN_AVATARS;
  return (
    <button
      type="button"
      className="voice-avatars"
      title="Open voice chat"
      onClick={() => {
        showSidebar(true);
        selectApp(SidebarApp.VoiceChat);
      }}
    >
      {participants.slice(0, SHOWN_AVATARS).map((p) => (
        <span key={p.id} className={`voice-avatar voice-avatar--28 ${getAvatarColor(p.id)}${p.isSpeaking ? " is-speaking" : ""}`} title={avatarTitle(p)}>
          {getInitials(p.name)}
          {p.isMuted ? <span className="voice-avatar__muted" aria-hidden="true" /> : p.isSpeaking && <span className="voice-avatar__dot voice-pulse" aria-hidden="true" />}
        </span>
      ))}
      {extra > 0 && <span className="voice-avatar voice-avatar--28 voice-avatar--more">+{extra}</span>}
    </button>
  );
}
