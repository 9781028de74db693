// What the web engine offers for calls: WebRTC (the voice service needs it;
// Debian's WebKitGTK has none) and the microphone.

export const MICROPHONE_UNAVAILABLE_MESSAGE = "Microphone access is not available. Please check your permissions.";
export const MICROPHONE_DENIED_MESSAGE = "Microphone access denied. Please allow microphone access to use voice chat.";
export const NO_MEDIA_DEVICES_MESSAGE = "Microphone access is not available in this environment.";
export const NO_WEBRTC_MESSAGE =
  "Voice chat needs a web engine with WebRTC, which this system's web view does not provide, so calls cannot connect here.";

type MediaNavigator = { mediaDevices?: { getUserMedia?: (c: MediaStreamConstraints) => Promise<MediaStream> } };

function pageNavigator(): MediaNavigator | undefined {
  return typeof navigator === "undefined" ? undefined : (navigator as MediaNavigator);
}

/** The page can ask for the microphone at all. */
export function hasMediaDevices(): boolean {
  return typeof pageNavigator()?.mediaDevices?.getUserMedia === "function";
}

/** The engine can make the peer connections a call travels over. */
export function hasWebRtc(): boolean {
  return typeof (globalThis as { RTCPeerConnection?: unknown }).RTCPeerConnection === "function";
}

export type Preflight = { ok: true } | { ok: false; message: string };

/** Proves microphone access before a room is joined; the stream is stopped at once and never used. */
export async function preflightMicrophoneAccess(): Promise<Preflight> {
  const devices = pageNavigator()?.mediaDevices;
  if (!devices || typeof devices.getUserMedia !== "function") return { ok: false, message: MICROPHONE_UNAVAILABLE_MESSAGE };
  try {
    const stream = await devices.getUserMedia({ audio: true, video: false });
    for (const track of stream.getTracks()) track.stop();
    return { ok: true };
  } catch {
    return { ok: false, message: MICROPHONE_DENIED_MESSAGE };
  }
}
