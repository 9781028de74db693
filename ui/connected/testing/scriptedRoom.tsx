// A scripted room in place of the voice service's, for tests: unit tests mock
// the loader with it, and test builds of the page use it when the page global
// `__pelioVoiceRoomDouble` is set before the page loads. It connects as soon
// as it is asked to (unless `autoConnect` is off) with the local participant
// alone, and the test drives the rest through `scriptedRoom`
// (`window.__pelioVoiceRoom` in the page).
import { useEffect, useRef } from "react";
import type { RoomControls, RoomParticipant, VoiceRoomProps } from "../voice/room/seam";

export interface ScriptedRoomControl {
  /** Connect on `connect` by itself; tests of the connection turn this off and call `connected`. */
  autoConnect: boolean;
  /** The local participant reported on connection. */
  local: RoomParticipant;
  /** The props the mounted room has now, or null while none is mounted. */
  props(): VoiceRoomProps | null;
  /** Every connection asked for: address and token. */
  connections: { serverUrl: string; token: string }[];
  /** Microphone switches asked of the room, in order. */
  microphone: boolean[];
  disconnects: number;
  connected(): void;
  /** A failed attempt as the room reports it: the disconnect first, then the error. */
  fail(message: string): void;
  /** The connection went away (or the server closed the room). */
  drop(): void;
  setParticipants(list: RoomParticipant[]): void;
  reset(): void;
}

let current: VoiceRoomProps | null = null;

function freshControl(): ScriptedRoomControl {
  return {
    autoConnect: true,
    local: { identity: "local", name: "Me", isSpeaking: false, isMicrophoneEnabled: true },
    props: () => current,
    connections: [],
    microphone: [],
    disconnects: 0,
    connected() {
      current?.onConnected();
      current?.onParticipants([{ ...scriptedRoom.local }]);
    },
    fail(message) {
      current?.onDisconnected();
      current?.onError(new Error(message));
    },
    drop() {
      current?.onDisconnected();
    },
    setParticipants(list) {
      current?.onParticipants(list.map((p) => ({ ...p })));
    },
    reset() {
      Object.assign(scriptedRoom, freshControl());
    },
  };
}

export const scriptedRoom: ScriptedRoomControl = freshControl();

export default function ScriptedVoiceRoom(props: VoiceRoomProps) {
  const latest = useRef(props);
  latest.current = props;
  current = props;

  useEffect(
    () => () => {
      if (current === latest.current) current = null;
    },
    [],
  );

  useEffect(() => {
    const controls: RoomControls = {
      async disconnect() {
        scriptedRoom.disconnects++;
        latest.current.onDisconnected();
      },
      async setMicrophoneEnabled(enabled) {
        scriptedRoom.microphone.push(enabled);
      },
    };
    latest.current.onControls(controls);
    return () => latest.current.onControls(null);
  }, []);

  const { connect, serverUrl, token } = props;
  useEffect(() => {
    if (!connect) return;
    scriptedRoom.connections.push({ serverUrl, token });
    if (scriptedRoom.autoConnect) scriptedRoom.connected();
  }, [connect, serverUrl, token]);
  return null;
}
