// Invitations into voice rooms: the web service makes a `voiceInvites` record
// for the invitee; this page watches its own pending ones, announces a fresh
// one with a desktop notification and the join prompt, and marks what it has
// seen with `notifiedAt`.
import { useStore } from "jotai";
import { useEffect, useRef } from "react";
import { isNotificationPermissionGranted, requestNotificationPermission, sendNotification } from "../../platform";
import { db, type Row } from "../db";
import { currentRoomIdAtom, pendingRoomIdAtom, showVoiceJoinPromptAtom } from "./atoms";

export const FRESH_WINDOW_MS = 300_000;

/**
 * An e-mail address as invites keep and compare it: trimmed and in lower
 * case, the way sign-in keeps the account's address, so an invite typed as
 * "Bob@example.com" reaches bob@example.com.
 */
export function inviteAddress(email: string): string {
  return email.trim().toLowerCase();
}
export const INVITE_NOTIFICATION_TITLE = "Read together";

interface InviteRecord extends Row {
  roomId?: string;
  inviterEmail?: string;
  createdAt?: number;
  notifiedAt?: number;
}

/** A desktop notification of an invite, when notifications are allowed. */
export async function notifyInvite(inviterEmail: string): Promise<void> {
  try {
    let granted = await isNotificationPermissionGranted();
    if (!granted) granted = (await requestNotificationPermission()) === "granted";
    if (!granted) return;
    await sendNotification({ title: INVITE_NOTIFICATION_TITLE, body: `${inviterEmail} invited you to a voice chat` });
  } catch (error) {
    console.error("Failed to send invite notification:", error);
  }
}

export function useIncomingVoiceInvites(): void {
  const store = useStore();
  const { user } = db.useAuth();
  const email = user?.email ? inviteAddress(user.email) : null;
  const result = db.useQuery(email ? { voiceInvites: { $: { where: { inviteeEmail: email, status: "pending" } } } } : null);
  const seen = useRef(new Set<string>());
  const baseline = useRef(false);

  useEffect(() => {
    seen.current = new Set();
    baseline.current = false;
  }, [email]);

  const invites = result.isLoading || result.error ? null : ((result.data?.voiceInvites as InviteRecord[] | undefined) ?? []);
  useEffect(() => {
    if (!email || !invites) return;
    if (!baseline.current) {
      baseline.current = true;
      for (const invite of invites) seen.current.add(invite.id);
      return;
    }
    const at = Date.now();
    const fresh = invites.filter((i) => !seen.current.has(i.id) && at - (typeof i.createdAt === "number" ? i.createdAt : 0) < FRESH_WINDOW_MS);
    if (fresh.length === 0) return;
    for (const invite of fresh) seen.current.add(invite.id);
    const unmarked = fresh.filter((i) => i.notifiedAt === undefined || i.notifiedAt === null);
    if (unmarked.length > 0) {
      db.transact(unmarked.map((i) => db.tx.voiceInvites[i.id].update({ notifiedAt: at }))).catch((error) =>
        console.error("Failed to ack voice invite:", error),
      );
    }
    let newest = fresh[0];
    for (const invite of fresh) if ((invite.createdAt ?? 0) > (newest.createdAt ?? 0)) newest = invite;
    // The room and the prompt as they are now, when the result arrives.
    if (!newest.roomId || newest.roomId === store.get(currentRoomIdAtom)) return;
    void notifyInvite(newest.inviterEmail ?? "");
    if (!store.get(showVoiceJoinPromptAtom)) {
      store.set(pendingRoomIdAtom, newest.roomId);
      store.set(showVoiceJoinPromptAtom, true);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [invites, email]);
}
