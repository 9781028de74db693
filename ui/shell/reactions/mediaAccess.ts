// Asking for the microphone (and camera), and the message a refusal shows.
import {
  FILM_DENIED_MESSAGE,
  FILM_UNAVAILABLE_MESSAGE,
  VOICE_DENIED_MESSAGE,
  VOICE_UNAVAILABLE_MESSAGE,
} from "./constants";

export type RecordingMode = "voice" | "camera";
export type CameraFacing = "user" | "environment";

// WebKitGTK answers a request with no matching device with OverconstrainedError.
const MISSING = new Set(["NotFoundError", "DevicesNotFoundError", "OverconstrainedError"]);
const DENIED = new Set(["NotAllowedError", "PermissionDeniedError", "SecurityError"]);

export function unavailableMessage(mode: RecordingMode): string {
  return mode === "voice" ? VOICE_UNAVAILABLE_MESSAGE : FILM_UNAVAILABLE_MESSAGE;
}

export function mediaErrorMessage(mode: RecordingMode, error: unknown): string {
  const name = (error as { name?: unknown })?.name;
  if (typeof name === "string" && MISSING.has(name)) return unavailableMessage(mode);
  const denied = mode === "voice" ? VOICE_DENIED_MESSAGE : FILM_DENIED_MESSAGE;
  if (typeof name === "string" && DENIED.has(name)) return denied;
  const message = (error as { message?: unknown })?.message;
  return typeof message === "string" && message ? message : denied;
}

export function hasMediaDevices(): boolean {
  return typeof navigator !== "undefined" && typeof navigator.mediaDevices?.getUserMedia === "function";
}

export function requestReactionMedia(mode: RecordingMode, facing: CameraFacing): Promise<MediaStream> {
  return navigator.mediaDevices.getUserMedia(
    mode === "voice"
      ? { audio: true }
      : { audio: true, video: { facingMode: facing, width: { ideal: 1280 }, height: { ideal: 720 } } },
  );
}

export const stopStream = (stream: MediaStream | null | undefined) => stream?.getTracks().forEach((t) => t.stop());
