// Inviting someone into the call by e-mail: the panel's collapsible form and
// the invite dialog. Both send through the web service, which makes the
// invitee's invite record.
import { useAtom, useStore } from "jotai";
import { useEffect, useRef, useState, type FormEvent } from "react";
import { LuPlus, LuSend, LuX } from "react-icons/lu";
import { Button } from "../../common";
import { db } from "../db";
import { showVoiceInviteModalAtom } from "./atoms";
import { sendVoiceInvite } from "./calls";

const SAMPLE_ADDRESS = "friend@example.com";

/** The form's state and its send; `successMs` later the success line goes and `onSuccessEnd` runs. */
function useInviteForm(successMs: number, onSuccessEnd?: () => void) {
  const store = useStore();
  const { user } = db.useAuth();
  const [email, setEmail] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [sent, setSent] = useState(false);
  const [sending, setSending] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const end = useRef(onSuccessEnd);
  end.current = onSuccessEnd;
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);

  const send = async (event?: FormEvent) => {
    event?.preventDefault();
    if (!email || !user || sending) return;
    setSending(true);
    setError(null);
    const result = await sendVoiceInvite(store, user, email);
    setSending(false);
    if (!result.ok) {
      setError(result.message);
      return;
    }
    setSent(true);
    setEmail("");
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      setSent(false);
      end.current?.();
    }, successMs);
  };
  const clear = () => {
    setEmail("");
    setError(null);
    setSent(false);
  };
  return { email, setEmail, error, sent, sending, send, clear };
}

export function InviteSection() {
  const [open, setOpen] = useState(false);
  const form = useInviteForm(2_000, () => setOpen(false));
  if (!open) {
    return (
      <button type="button" className="voice-invite__open" title="Invite someone" onClick={() => setOpen(true)}>
        <LuPlus aria-hidden="true" /> Invite someone
      </button>
    );
  }
  return (
    <form className="voice-invite" onSubmit={(e) => void form.send(e)}>
      <div className="voice-invite__head">
        <h3>Invite someone</h3>
        <button
          type="button"
          className="voice-icon-button"
          aria-label="Close"
          onClick={() => {
            setOpen(false);
            form.clear();
          }}
        >
          <LuX aria-hidden="true" />
        </button>
      </div>
      <div className="voice-invite__row">
        <input type="email" autoFocus placeholder={SAMPLE_ADDRESS} value={form.email} onChange={(e) => form.setEmail(e.target.value)} aria-label="E-mail address" />
        <button type="submit" className="voice-icon-button voice-invite__send" aria-label="Send invite" disabled={!form.email || form.sending}>
          {form.sending ? <span className="voice-spinner" aria-hidden="true" /> : <LuSend aria-hidden="true" />}
        </button>
      </div>
      {form.error ? <p className="voice-error">{form.error}</p> : form.sent && <p className="voice-success">Invite sent!</p>}
    </form>
  );
}

export function VoiceInviteModal() {
  const [open, setOpen] = useAtom(showVoiceInviteModalAtom);
  const form = useInviteForm(3_000);
  if (!open) return null;
  const close = () => {
    setOpen(false);
    form.clear();
  };
  return (
    <div className="voice-modal" role="presentation">
      <div className="voice-modal__backdrop" onClick={close} aria-hidden="true" />
      <form className="voice-modal__card" role="dialog" aria-label="Invite to Voice Chat" onSubmit={(e) => void form.send(e)}>
        <div className="voice-modal__head">
          <h2>Invite to Voice Chat</h2>
          <button type="button" className="voice-icon-button" aria-label="Close" onClick={close}>
            <LuX aria-hidden="true" />
          </button>
        </div>
        <p>Enter the email address of the person you want to invite.</p>
        <input type="email" placeholder={SAMPLE_ADDRESS} value={form.email} onChange={(e) => form.setEmail(e.target.value)} aria-label="E-mail address" />
        {form.error && <p className="voice-error">{form.error}</p>}
        {form.sent && <p className="voice-success">Invite sent successfully!</p>}
        <div className="voice-modal__actions">
          <Button variant="secondary" size="md" onClick={close}>
            Cancel
          </Button>
          <Button type="submit" variant="primary" size="md" disabled={!form.email || form.sending}>
            <LuSend aria-hidden="true" /> {form.sending ? "Sending..." : "Send Invite"}
          </Button>
        </div>
      </form>
    </div>
  );
}
