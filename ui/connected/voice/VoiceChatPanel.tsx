// The voice panel of the right sidebar, its start view and call controls, and
// the top bar's voice buttons.
import { useAtomValue, useSetAtom, useStore } from "jotai";
import { useEffect, useRef } from "react";
import { LuBookOpen, LuMic, LuMicOff, LuPhone, LuPhoneOff } from "react-icons/lu";
import { Button, SidebarApp, currentSidebarAppAtom, showRightSidebarAtom, useToast } from "../../common";
import { db } from "../db";
import { JumpToLeaderCompact } from "./JumpToLeader";
import { ParticipantsList } from "./ParticipantsList";
import { currentRoomIdAtom, isInVoiceCallAtom, isSessionBookLoadingAtom, isVoiceConnectingAtom, isVoiceFollowerAtom, isVoiceMutedAtom, voiceErrorAtom } from "./atoms";
import { leaveCall, startCall, toggleMute } from "./calls";
import { InviteSection } from "./InviteSection";
import { useVoiceRoomRecord } from "./roomRecord";
import "./voice.css";

/** Shows each new voice error once as a toast, then clears it. */
function useVoiceErrorToasts() {
  const error = useAtomValue(voiceErrorAtom);
  const setError = useSetAtom(voiceErrorAtom);
  const { addToast } = useToast();
  const lastShown = useRef<string | null>(null);
  useEffect(() => {
    if (!error || error === lastShown.current) return;
    lastShown.current = error;
    addToast(error, "error");
    const timer = setTimeout(() => setError(null), 100);
    return () => clearTimeout(timer);
  }, [error, addToast, setError]);
}

export function StartCallButton() {
  const store = useStore();
  const { user } = db.useAuth();
  const connecting = useAtomValue(isVoiceConnectingAtom);
  useVoiceErrorToasts();
  return (
    <section className="voice-panel voice-panel--start" aria-label="Voice Chat">
      <h2 className="voice-panel__heading">Voice Chat</h2>
      <p className="voice-panel__text">Start a voice chat to talk with others while reading together</p>
      <Button variant="primary" size="md" disabled={connecting || !user} onClick={() => user && void startCall(store, user)}>
        {connecting ? (
          <>
            <span className="voice-spinner" aria-hidden="true" /> Connecting...
          </>
        ) : (
          <>
            <LuPhone aria-hidden="true" /> Start Call
          </>
        )}
      </Button>
      {!user && <p className="voice-panel__hint">Sign in to start voice chat</p>}
    </section>
  );
}

function SharedBookInfo() {
  const roomId = useAtomValue(currentRoomIdAtom);
  const { room } = useVoiceRoomRecord(roomId);
  const loading = useAtomValue(isSessionBookLoadingAtom);
  const follower = useAtomValue(isVoiceFollowerAtom);
  if (!room?.sharedBookId) return null;
  return (
    <div className="voice-shared-book">
      <div className="voice-shared-book__row">
        <LuBookOpen aria-hidden="true" className="voice-shared-book__icon" />
        <div className="voice-shared-book__text">
          <span className="voice-shared-book__label">{loading ? "Loading book..." : "Sharing"}</span>
          <span className="voice-shared-book__title">{room.sharedBookTitle || "Unknown Book"}</span>
        </div>
      </div>
      {follower && <JumpToLeaderCompact />}
    </div>
  );
}

function InCallControls() {
  const store = useStore();
  const muted = useAtomValue(isVoiceMutedAtom);
  return (
    <div className="voice-controls">
      <button type="button" className={`voice-controls__mute${muted ? " is-muted" : ""}`} aria-pressed={muted} onClick={() => toggleMute(store)}>
        {muted ? <LuMicOff aria-hidden="true" /> : <LuMic aria-hidden="true" />} {muted ? "Unmute" : "Mute"}
      </button>
      <button type="button" className="voice-controls__leave" onClick={() => leaveCall(store)}>
        <LuPhoneOff aria-hidden="true" /> Leave
      </button>
    </div>
  );
}

export function VoiceChatPanel() {
  const inCall = useAtomValue(isInVoiceCallAtom);
  if (!inCall) return <StartCallButton />;
  return (
    <section className="voice-panel voice-panel--call" aria-label="Voice Chat">
      <header className="voice-panel__header">
        <h2 className="voice-panel__heading">Voice Chat</h2>
        <p className="voice-panel__status">
          <span className="voice-pulse" aria-hidden="true" /> Connected
        </p>
      </header>
      <div className="voice-panel__body">
        <SharedBookInfo />
        <ParticipantsList />
        <InviteSection />
      </div>
      <footer className="voice-panel__foot">
        <InCallControls />
      </footer>
    </section>
  );
}

function useOpenVoicePanel() {
  const showSidebar = useSetAtom(showRightSidebarAtom);
  const selectApp = useSetAtom(currentSidebarAppAtom);
  return () => {
    selectApp(SidebarApp.VoiceChat);
    showSidebar(true);
  };
}

/** The top bar's phone button outside a call. */
export function VoiceChatButton() {
  const inCall = useAtomValue(isInVoiceCallAtom);
  const open = useOpenVoicePanel();
  if (inCall) return null;
  return (
    <button type="button" className="reader-toolbar__action" aria-label="Voice chat" title="Voice chat" onClick={open}>
      <LuPhone aria-hidden="true" />
    </button>
  );
}

/** The mute toggle as an icon, in a call. */
export function MuteButton() {
  const store = useStore();
  const muted = useAtomValue(isVoiceMutedAtom);
  const label = muted ? "Unmute" : "Mute";
  return (
    <button type="button" className={`reader-toolbar__action voice-mute${muted ? " is-muted" : ""}`} aria-label={label} title={label} aria-pressed={muted} onClick={() => toggleMute(store)}>
      {muted ? <LuMicOff aria-hidden="true" /> : <LuMic aria-hidden="true" />}
    </button>
  );
}

/** The top bar's call controls, in a call. */
export function VoiceChatControls() {
  return useAtomValue(isInVoiceCallAtom) ? <MuteButton /> : null;
}

export { useOpenVoicePanel };
