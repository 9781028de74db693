// Starting, joining, muting and leaving calls, and inviting someone. Each is
// a plain function of the page's atom store, so the views stay thin.
//
//   await startCall(store, user);              // "Start Call"
//   const ok = await joinCall(store, user, roomId); // the join prompt
import type { createStore } from "jotai";
import { trackEvent } from "../../common";
import { api_default } from "../api";
import type { AuthUser } from "../db";
import {
  currentRoomIdAtom,
  isVoiceConnectingAtom,
  isVoiceMutedAtom,
  livekitUrlAtom,
  roomCreatorIdAtom,
  voiceErrorAtom,
  voiceJoinSourceAtom,
  voiceParticipantsAtom,
  voiceTokenAtom,
  type VoiceJoinSource,
} from "./atoms";
import { inviteAddress } from "./invites";
import { hasWebRtc, NO_WEBRTC_MESSAGE, preflightMicrophoneAccess } from "./media";
import { endSessionBook } from "./sessionBookState";
import { loadVoiceRoom } from "./room/loadRoom";
import type { RoomControls } from "./room/seam";

export type Store = ReturnType<typeof createStore>;

export const FAILED_TO_CREATE_ROOM = "Failed to create room";
export const FAILED_TO_GET_TOKEN = "Failed to get voice token";
export const FAILED_TO_JOIN_ROOM = "Failed to join room";
export const FAILED_TO_START_CALL = "Failed to start call";
export const FAILED_TO_SEND_INVITE = "Failed to send invite";

type Reply = { data: unknown; error: unknown };

/** The reply's fields when it succeeded with `ok` true, else null. */
function okFields(reply: Reply): Record<string, unknown> | null {
  const data = reply.data as Record<string, unknown> | null;
  return !reply.error && data && data.ok === true ? data : null;
}

/** The service's `message` of a refusal, or null. */
function refusalMessage(reply: Reply): string | null {
  const message = (reply.data as { message?: unknown } | null)?.message;
  return typeof message === "string" && message !== "" ? message : null;
}

const text = (value: unknown): string | null => (typeof value === "string" && value !== "" ? value : null);

/** The controls of the room this page is connected to, while there is one. */
let roomControls: RoomControls | null = null;
export function setRoomControls(controls: RoomControls | null): void {
  roomControls = controls;
}

/** Everything of a call goes back to idle; the session book of the room goes with it. */
export function resetVoice(store: Store): void {
  store.set(currentRoomIdAtom, null);
  store.set(voiceTokenAtom, null);
  store.set(livekitUrlAtom, null);
  store.set(roomCreatorIdAtom, null);
  store.set(voiceJoinSourceAtom, null);
  store.set(voiceParticipantsAtom, []);
  store.set(isVoiceConnectingAtom, false);
  store.set(isVoiceMutedAtom, false);
  endSessionBook(store);
}

function enterRoom(store: Store, roomId: string, token: string, address: string, source: VoiceJoinSource): void {
  store.set(voiceTokenAtom, token);
  store.set(livekitUrlAtom, address);
  store.set(voiceJoinSourceAtom, source);
  store.set(currentRoomIdAtom, roomId);
}

/** Closes the current connection and waits for its reset. */
async function leaveCurrentRoom(store: Store): Promise<void> {
  if (store.get(currentRoomIdAtom) === null) return;
  try {
    await roomControls?.disconnect();
  } catch (error) {
    console.error("Failed to leave the voice room:", error);
  }
  // A room that never connected reports no disconnect.
  if (store.get(currentRoomIdAtom) !== null) resetVoice(store);
}

/** "Start Call": a new room on the service, then its token. */
export async function startCall(store: Store, user: AuthUser): Promise<void> {
  store.set(isVoiceConnectingAtom, true);
  store.set(voiceErrorAtom, null);
  const fail = (message: string) => {
    store.set(voiceErrorAtom, message);
    store.set(isVoiceConnectingAtom, false);
  };
  try {
    if (!hasWebRtc()) return fail(NO_WEBRTC_MESSAGE);
    // The room's libraries load while the service answers.
    void loadVoiceRoom().catch(() => {});
    const mic = await preflightMicrophoneAccess();
    if (!mic.ok) return fail(mic.message);
    const headers = { token: user.refresh_token };
    const created = await api_default.voice["create-room"].post({}, { headers });
    const room = okFields(created);
    const roomId = text(room?.roomId);
    if (!room || !roomId) return fail(refusalMessage(created) ?? FAILED_TO_CREATE_ROOM);
    const tokenReply = await api_default.voice.token.post({ roomId }, { headers });
    const granted = okFields(tokenReply);
    const token = text(granted?.token);
    const address = text(granted?.livekitUrl);
    if (!granted || !token || !address) return fail(refusalMessage(tokenReply) ?? FAILED_TO_GET_TOKEN);
    enterRoom(store, roomId, token, address, "created");
  } catch (error) {
    console.error("Failed to start call:", error);
    fail(FAILED_TO_START_CALL);
  }
}

/** "Join Call" of the prompt; true when the room was entered (the prompt then closes). */
export async function joinCall(store: Store, user: AuthUser, roomId: string): Promise<boolean> {
  store.set(isVoiceConnectingAtom, true);
  const fail = (message: string, reason: "microphone" | "token" | "network" | null) => {
    if (reason) trackEvent("read_together_join_failed", { reason });
    store.set(voiceErrorAtom, message);
    store.set(isVoiceConnectingAtom, false);
    return false;
  };
  try {
    if (!hasWebRtc()) return fail(NO_WEBRTC_MESSAGE, null);
    void loadVoiceRoom().catch(() => {});
    const mic = await preflightMicrophoneAccess();
    if (!mic.ok) return fail(mic.message, "microphone");
    const reply = await api_default.voice.token.post({ roomId }, { headers: { token: user.refresh_token } });
    const granted = okFields(reply);
    const token = text(granted?.token);
    const address = text(granted?.livekitUrl);
    if (!granted || !token || !address) return fail(refusalMessage(reply) ?? FAILED_TO_JOIN_ROOM, "token");
    await leaveCurrentRoom(store);
    // The reset of the room left ends its connecting state too.
    store.set(isVoiceConnectingAtom, true);
    enterRoom(store, roomId, token, address, "invite");
    return true;
  } catch (error) {
    console.error("Failed to join room:", error);
    return fail(FAILED_TO_JOIN_ROOM, "network");
  }
}

/** The mute toggle: the new state is stored first, then the microphone follows it. */
export function toggleMute(store: Store): void {
  const muted = !store.get(isVoiceMutedAtom);
  store.set(isVoiceMutedAtom, muted);
  roomControls?.setMicrophoneEnabled(!muted).catch((error) => console.error("Failed to switch the microphone:", error));
}

/** "Leave": the room's disconnect runs the reset. */
export function leaveCall(store: Store): void {
  void leaveCurrentRoom(store);
}

export type InviteResult = { ok: true } | { ok: false; message: string };

/** Invites `typed` (trimmed and in lower case) into the current room. */
export async function sendVoiceInvite(store: Store, user: AuthUser, typed: string): Promise<InviteResult> {
  const roomId = store.get(currentRoomIdAtom);
  const email = inviteAddress(typed);
  if (!roomId || email === "") return { ok: false, message: FAILED_TO_SEND_INVITE };
  try {
    const reply = await api_default.voice.invite.post({ roomId, email }, { headers: { token: user.refresh_token } });
    if (!okFields(reply)) return { ok: false, message: refusalMessage(reply) ?? FAILED_TO_SEND_INVITE };
    trackEvent("read_together_invite_sent", {});
    return { ok: true };
  } catch (error) {
    console.error("Failed to send invite:", error);
    return { ok: false, message: FAILED_TO_SEND_INVITE };
  }
}
