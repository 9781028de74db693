// The voice rooms around the whole application, so that a call outlives every
// change of view. The room component (loaded when a call first needs it)
// stands beside the application, connects while the room, its token and the
// voice service's address are known, and reports back here.
import { useAtomValue, useStore } from "jotai";
import { useCallback, useEffect, useMemo, useState, type ReactNode } from "react";
import { SidebarApp, currentSidebarAppAtom, showRightSidebarAtom, trackEvent } from "../../common";
import { db } from "../db";
import { toParticipantEntries } from "./participants";
import { currentRoomIdAtom, currentUserIdAtom, isVoiceConnectingAtom, livekitUrlAtom, voiceErrorAtom, voiceJoinSourceAtom, voiceParticipantsAtom, voiceTokenAtom } from "./atoms";
import { VoiceBookSyncManager } from "./bookSync";
import { resetVoice, setRoomControls, type Store } from "./calls";
import { VoiceHostProvider, type VoiceHost } from "./host";
import { hasMediaDevices, NO_MEDIA_DEVICES_MESSAGE } from "./media";
import { loadVoiceRoom } from "./room/loadRoom";
import type { RoomParticipant, VoiceRoomComponent, VoiceRoomProps } from "./room/seam";
import { cleanupSessionBook } from "./sessionBookFiles";

export const VOICE_ROOM_UNAVAILABLE = "Voice chat could not be loaded. Please try again.";

// Whether the page can ask for a microphone, as it was when the page loaded.
const HAS_MEDIA_DEVICES = hasMediaDevices();

/** The room component once loaded; null until then or when it cannot load. */
function useRoomComponent(wanted: boolean, onFailed: (error: unknown) => void): VoiceRoomComponent | null {
  const [component, setComponent] = useState<{ room: VoiceRoomComponent } | null>(null);
  useEffect(() => {
    if (!wanted || component) return;
    let alive = true;
    loadVoiceRoom().then(
      (room) => alive && setComponent({ room }),
      (error) => alive && onFailed(error),
    );
    return () => {
      alive = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [wanted, component]);
  return component?.room ?? null;
}

/** The room's callbacks for one room: reports of an earlier room change nothing of a later one. */
function roomCallbacks(store: Store, roomId: string): Omit<VoiceRoomProps, "serverUrl" | "token" | "connect" | "audio" | "video"> {
  // The join source is kept per room, so that the outcome of an invite join is
  // reported even when the room's disconnect (and reset) comes first.
  let source = store.get(voiceJoinSourceAtom);
  const mine = () => store.get(currentRoomIdAtom) === roomId;
  return {
    onConnected() {
      if (!mine()) return;
      store.set(isVoiceConnectingAtom, false);
      store.set(voiceErrorAtom, null);
      if (source === "invite") trackEvent("read_together_join_succeeded", {});
      source = null;
      store.set(voiceJoinSourceAtom, null);
      store.set(showRightSidebarAtom, true);
      store.set(currentSidebarAppAtom, SidebarApp.VoiceChat);
    },
    onError(error) {
      const current = store.get(currentRoomIdAtom);
      if (current !== null && current !== roomId) return;
      console.error("Livekit error:", error);
      store.set(voiceErrorAtom, error?.message || String(error));
      store.set(isVoiceConnectingAtom, false);
      if (source === "invite") trackEvent("read_together_join_failed", { reason: "connection" });
      source = null;
      if (current !== null) store.set(voiceJoinSourceAtom, null);
    },
    onDisconnected() {
      if (!mine()) return;
      resetVoice(store);
      void cleanupSessionBook(roomId);
    },
    onParticipants(list: RoomParticipant[]) {
      if (mine()) store.set(voiceParticipantsAtom, toParticipantEntries(list));
    },
    onControls(controls) {
      if (controls || mine() || store.get(currentRoomIdAtom) === null) setRoomControls(controls);
    },
  };
}

export function VoiceChatProvider({ children, host }: { children: ReactNode; host?: VoiceHost }) {
  const store = useStore();
  const { user } = db.useAuth();
  const userId = user?.id ?? null;
  useEffect(() => store.set(currentUserIdAtom, userId), [store, userId]);

  const roomId = useAtomValue(currentRoomIdAtom);
  const token = useAtomValue(voiceTokenAtom);
  const address = useAtomValue(livekitUrlAtom);
  const ready = roomId !== null && token !== null && address !== null;
  const connect = ready && HAS_MEDIA_DEVICES;

  useEffect(() => {
    if (ready && !HAS_MEDIA_DEVICES) {
      store.set(voiceErrorAtom, NO_MEDIA_DEVICES_MESSAGE);
      resetVoice(store);
    }
  }, [ready, store]);

  const Room = useRoomComponent(connect, (error) => {
    console.error("Failed to load the voice room:", error);
    store.set(voiceErrorAtom, VOICE_ROOM_UNAVAILABLE);
    resetVoice(store);
  });
  const callbacks = useMemo(() => (roomId ? roomCallbacks(store, roomId) : null), [store, roomId]);
  const onNoRoom = useCallback(() => setRoomControls(null), []);
  useEffect(() => {
    if (!connect) onNoRoom();
  }, [connect, onNoRoom]);

  return (
    <VoiceHostProvider host={host}>
      {children}
      {connect && Room && callbacks && (
        <Room key={roomId} serverUrl={address ?? ""} token={token ?? ""} connect={connect} audio video={false} {...callbacks} />
      )}
      {connect && <VoiceBookSyncManager />}
    </VoiceHostProvider>
  );
}
