// The room component of the program: LiveKit's, with the room's audio
// renderer and a reporter of participants and controls inside its context.
import { LiveKitRoom, RoomAudioRenderer, useParticipants, useRoomContext } from "@livekit/components-react";
import { useEffect, useRef } from "react";
import type { RoomParticipant, VoiceRoomProps } from "./seam";

function RoomReporter({ onParticipants, onControls }: Pick<VoiceRoomProps, "onParticipants" | "onControls">) {
  const room = useRoomContext();
  const participants = useParticipants();
  const report = useRef({ onParticipants, onControls });
  report.current = { onParticipants, onControls };

  useEffect(() => {
    report.current.onControls({
      disconnect: () => room.disconnect(),
      setMicrophoneEnabled: async (enabled) => {
        await room.localParticipant.setMicrophoneEnabled(enabled);
      },
    });
    return () => report.current.onControls(null);
  }, [room]);

  useEffect(() => {
    const list: RoomParticipant[] = participants.map((p) => ({
      identity: p.identity,
      name: p.name,
      isSpeaking: p.isSpeaking,
      isMicrophoneEnabled: p.isMicrophoneEnabled,
    }));
    report.current.onParticipants(list);
  }, [participants]);
  return null;
}

export default function LiveKitVoiceRoom(props: VoiceRoomProps) {
  return (
    <LiveKitRoom
      serverUrl={props.serverUrl}
      token={props.token}
      connect={props.connect}
      audio={props.audio}
      video={props.video}
      onConnected={props.onConnected}
      onError={props.onError}
      onDisconnected={() => props.onDisconnected()}
      style={{ display: "contents" }}
    >
      {props.connect && <RoomAudioRenderer />}
      <RoomReporter onParticipants={props.onParticipants} onControls={props.onControls} />
    </LiveKitRoom>
  );
}
