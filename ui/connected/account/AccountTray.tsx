// The account tray of the settings page: who is signed in, an invitation by
// e-mail through the web service, and sign-out. Nothing while signed out.
// The settings page hands in its tray frame (`Tray`), so the tray looks and
// behaves like the page's others.
import { useAtomValue } from "jotai";
import { useState, type ComponentType, type FormEvent, type ReactNode } from "react";
import { isOnlineAtom, showToast, uiSettings } from "../../common";
import { api_default } from "../api";
import { db } from "../db";
import "./account.css";

export const OFFLINE_INVITE = "Connect to the internet to send invites";
export const INVITE_FAILED = "Couldn't send the invite";

export interface TrayFrameProps {
  open: boolean;
  onClose: () => void;
  title: string;
  children: ReactNode;
}

export interface AccountTrayProps {
  open: boolean;
  onClose: () => void;
  Tray: ComponentType<TrayFrameProps>;
}

/** The badge's letter: the address's first character in upper case, "?" without one. */
export function accountInitial(email: string | null | undefined): string {
  const first = email ? Array.from(email)[0] : undefined;
  return first ? first.toUpperCase() : "?";
}

export function AccountTray({ open, onClose, Tray }: AccountTrayProps) {
  const { user } = db.useAuth();
  const online = useAtomValue(isOnlineAtom);
  const [invitee, setInvitee] = useState("");
  const [sending, setSending] = useState(false);
  if (!user) return null;

  const invite = async (e: FormEvent) => {
    e.preventDefault();
    const email = invitee.trim();
    if (!email || sending) return;
    if (!online) {
      showToast(OFFLINE_INVITE, "error");
      return;
    }
    setSending(true);
    try {
      const { data } = await api_default.invite.post({ email }, { headers: { token: user.refresh_token } });
      if (data?.ok === true) {
        showToast(`Invite sent to ${email}`, "success");
        setInvitee("");
      } else {
        showToast(INVITE_FAILED, "error");
      }
    } finally {
      setSending(false);
    }
  };

  return (
    <Tray open={open} onClose={onClose} title="Account">
      <div className="account-tray__header">
        <span className="account-tray__badge" aria-hidden="true">
          {accountInitial(user.email)}
        </span>
        <span className="account-tray__email">{user.email}</span>
      </div>
      <form className="account-tray__invite" onSubmit={(e) => void invite(e)}>
        <label htmlFor="settings-invite-email" className="account-tray__label">
          Invite a friend
        </label>
        <input
          id="settings-invite-email"
          className="settings-input"
          type="email"
          placeholder={online ? uiSettings().inviteExampleEmail : "You're offline"}
          disabled={!online}
          value={invitee}
          onChange={(e) => setInvitee(e.target.value)}
        />
        <button
          type="submit"
          className="settings-tray-button settings-tray-button--primary"
          disabled={!online || !invitee.trim() || sending}
        >
          {sending ? "Sending…" : "Send"}
        </button>
      </form>
      <button
        type="button"
        className="account-tray__sign-out"
        onClick={() => {
          onClose();
          void db.auth.signOut();
        }}
      >
        Sign out
      </button>
    </Tray>
  );
}
