// Voice-room links opened from outside: the links the program started with,
// then every new one. The first link of a list that names a room offers it in
// the join prompt.
import { useSetAtom } from "jotai";
import { useEffect } from "react";
import { watchDeepLinks } from "../../platform";
import { pendingRoomIdAtom, showVoiceJoinPromptAtom } from "./atoms";
import { parseVoiceRoomId } from "./voiceLink";

export function useVoiceDeepLink(): void {
  const setPending = useSetAtom(pendingRoomIdAtom);
  const setPrompt = useSetAtom(showVoiceJoinPromptAtom);
  useEffect(() => {
    const handle = (urls: unknown) => {
      if (!Array.isArray(urls)) return;
      for (const url of urls) {
        const room = typeof url === "string" ? parseVoiceRoomId(url) : null;
        if (room) {
          setPending(room);
          setPrompt(true);
          return;
        }
      }
    };
    return watchDeepLinks(handle);
  }, [setPending, setPrompt]);
}
