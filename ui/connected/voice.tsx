// Voice rooms (read together). This platform's web view has no WebRTC, so a
// room can never connect here: the atoms, deep links and prompts work, and
// joining ends in a clear message instead of a call.
import { atom, useAtom, useAtomValue, useSetAtom } from "jotai";
import { useEffect, type ReactNode } from "react";
import { getCurrentDeepLinks, onDeepLink } from "../platform";

export const currentRoomIdAtom = atom<string | null>(null);
export const roomCreatorIdAtom = atom<string | null>(null);
export const voiceUserIdAtom = atom<string | null>(null);
export const isInVoiceCallAtom = atom((get) => get(currentRoomIdAtom) !== null);
export const isVoiceFollowerAtom = atom((get) => {
  const creator = get(roomCreatorIdAtom);
  return get(currentRoomIdAtom) !== null && creator !== null && creator !== get(voiceUserIdAtom);
});
export const sessionBookDataAtom = atom<ArrayBuffer | Uint8Array | null>(null);
export const sessionBookMetadataAtom = atom<({ bookId?: string; title?: string; author?: string } & Record<string, unknown>) | null>(null);
export const leaderFocalCfiAtom = atom<string | null>(null);
export const isSessionBookOpenedAtom = atom(false);
export const pendingRoomIdAtom = atom<string | null>(null);
export const joinPromptOpenAtom = atom(false);
export const inviteModalOpenAtom = atom(false);
export const voiceChatPanelOpenAtom = atom(false);

export const NO_WEBRTC_MESSAGE = "Voice rooms need WebRTC, which this computer's web view does not provide.";

export function VoiceChatProvider({ children }: { children: ReactNode }) {
  return <>{children}</>;
}

/** The room id of an own-scheme voice link ("pelio://voice?roomId=..."), or null. */
export function voiceRoomFromUrl(text: string): string | null {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.protocol !== "pelio:") return null;
  const first = url.pathname.replace(/^\/+/, "").split("/")[0];
  if (url.hostname !== "voice" && !(url.hostname === "" && first === "voice")) return null;
  const room = url.searchParams.get("roomId");
  return room ? room : null;
}

export function useVoiceDeepLink(): void {
  const setPending = useSetAtom(pendingRoomIdAtom);
  const setPrompt = useSetAtom(joinPromptOpenAtom);
  useEffect(() => {
    let alive = true;
    let unlisten: (() => void) | null = null;
    const handle = (urls: unknown) => {
      for (const u of Array.isArray(urls) ? urls : []) {
        const room = typeof u === "string" ? voiceRoomFromUrl(u) : null;
        if (room && alive) {
          setPending(room);
          setPrompt(true);
        }
      }
    };
    getCurrentDeepLinks().then(handle, () => {});
    void onDeepLink((e) => handle(e.payload)).then((u) => {
      if (alive) unlisten = u;
      else u();
    });
    return () => {
      alive = false;
      unlisten?.();
    };
  }, [setPending, setPrompt]);
}

export function useIncomingVoiceInvites(): void {
  // Invites arrive through the hosted database, which has no live feed in
  // this build; nothing to watch yet.
}

export function useVoiceFocalPoint(): void {}
export function useParticipantCursors(): void {}

export function useVoiceBookSync(): void {}

export function VoiceInviteModal() {
  const [open, setOpen] = useAtom(inviteModalOpenAtom);
  if (!open) return null;
  return (
    <div role="dialog" aria-label="Invite to read together" className="voice-modal">
      <p>{NO_WEBRTC_MESSAGE}</p>
      <button type="button" className="btn btn-secondary btn-md" onClick={() => setOpen(false)}>
        Close
      </button>
    </div>
  );
}

export function VoiceJoinPrompt() {
  const [open, setOpen] = useAtom(joinPromptOpenAtom);
  const [pending, setPending] = useAtom(pendingRoomIdAtom);
  if (!open) return null;
  const close = () => {
    setOpen(false);
    setPending(null);
  };
  return (
    <div role="dialog" aria-label="Join reading room" className="voice-modal" data-room={pending ?? ""}>
      <p>{NO_WEBRTC_MESSAGE}</p>
      <button type="button" className="btn btn-secondary btn-md" onClick={close}>
        Close
      </button>
    </div>
  );
}

export function JumpToLeaderButton() {
  return null;
}
export function SessionBookPrompt() {
  return null;
}

export function VoiceChatControls() {
  return useAtomValue(isInVoiceCallAtom) ? (
    <button type="button" className="btn btn-ghost btn-sm" aria-label="Mute">
      Mute
    </button>
  ) : null;
}

export function VoiceChatAvatars() {
  const inCall = useAtomValue(isInVoiceCallAtom);
  const open = useSetAtom(voiceChatPanelOpenAtom);
  return inCall ? <button type="button" className="btn btn-ghost btn-sm" aria-label="Voice chat" onClick={() => open(true)} /> : null;
}

export function VoiceChatButton() {
  const inCall = useAtomValue(isInVoiceCallAtom);
  const open = useSetAtom(voiceChatPanelOpenAtom);
  return inCall ? null : (
    <button type="button" className="btn btn-ghost btn-sm" aria-label="Read together" onClick={() => open(true)}>
      {"\u260e"}
    </button>
  );
}

export function VoiceChatPanel() {
  return (
    <section className="side-panel" aria-label="Read together">
      <p>{NO_WEBRTC_MESSAGE}</p>
    </section>
  );
}
