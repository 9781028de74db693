// The seam between the voice rooms and the voice service's room component.
// The provider renders one `VoiceRoom` while a call is wanted; the component
// connects while `connect` holds, reports the connection through the three
// callbacks, plays the other participants' audio, and hands back the
// participants and the controls of the connected room. The program uses the
// LiveKit components behind it (loaded on first use); tests put a scripted
// room in its place.
import type { ComponentType } from "react";

/** One participant as the connection reports it. */
export interface RoomParticipant {
  identity: string;
  name?: string;
  isSpeaking: boolean;
  isMicrophoneEnabled: boolean;
}

/** What can be done with a connected room. */
export interface RoomControls {
  disconnect(): Promise<void>;
  setMicrophoneEnabled(enabled: boolean): Promise<void>;
}

export interface VoiceRoomProps {
  serverUrl: string;
  token: string;
  connect: boolean;
  /** Publish the microphone as soon as the connection stands. */
  audio: boolean;
  video: boolean;
  onConnected(): void;
  onError(error: Error): void;
  onDisconnected(): void;
  /** Every change of the participants: the local one first, then the others in the room's order. */
  onParticipants(participants: RoomParticipant[]): void;
  /** The room's controls while it exists, null once it is gone. */
  onControls(controls: RoomControls | null): void;
}

export type VoiceRoomComponent = ComponentType<VoiceRoomProps>;
