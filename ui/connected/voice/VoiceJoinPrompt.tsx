// The invitation to join a room (from an invite or a link): decline, or join.
import { useAtom, useAtomValue, useStore } from "jotai";
import { useState } from "react";
import { LuPhone, LuX } from "react-icons/lu";
import { Button } from "../../common";
import { db } from "../db";
import { pendingRoomIdAtom, showVoiceJoinPromptAtom, voiceErrorAtom } from "./atoms";
import { joinCall } from "./calls";
import "./voice.css";

export function VoiceJoinPrompt() {
  const store = useStore();
  const { user } = db.useAuth();
  const [open, setOpen] = useAtom(showVoiceJoinPromptAtom);
  const [pending, setPending] = useAtom(pendingRoomIdAtom);
  const error = useAtomValue(voiceErrorAtom);
  const [joining, setJoining] = useState(false);
  if (!open || !pending) return null;
  const close = () => {
    setOpen(false);
    setPending(null);
  };
  const join = async () => {
    if (!user || joining) return;
    setJoining(true);
    try {
      if (await joinCall(store, user, pending)) close();
    } finally {
      setJoining(false);
    }
  };
  return (
    <div className="voice-modal" role="presentation">
      <div className="voice-modal__backdrop voice-modal__backdrop--blur" onClick={close} aria-hidden="true" />
      <div className="voice-modal__card" role="dialog" aria-label="Voice Chat Invitation">
        <div className="voice-modal__head">
          <h2>Voice Chat Invitation</h2>
          <button type="button" className="voice-icon-button" aria-label="Close" onClick={close}>
            <LuX aria-hidden="true" />
          </button>
        </div>
        <p>You've been invited to join a voice chat. Would you like to join?</p>
        {error && <p className="voice-error">{error}</p>}
        <div className="voice-modal__actions">
          <Button variant="secondary" size="md" onClick={close}>
            Decline
          </Button>
          <Button variant="primary" size="md" disabled={joining || !user} onClick={() => void join()}>
            <LuPhone aria-hidden="true" /> {joining ? "Joining..." : "Join Call"}
          </Button>
        </div>
        {!user && <p className="voice-warning">Please sign in to join voice chats.</p>}
      </div>
    </div>
  );
}
