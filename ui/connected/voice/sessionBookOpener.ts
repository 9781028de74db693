// The follower's session-book opener, run by the root view with its book-open
// operation: each new shared book is opened in the reader at the leader's
// position, like any other book.
import { useAtomValue, useSetAtom } from "jotai";
import { useEffect, useRef } from "react";
import { currentRoomIdAtom, isSessionBookOpenedAtom, isVoiceFollowerAtom, leaderFocalCfiAtom, sessionBookDataAtom, sessionBookMetadataAtom } from "./atoms";

export type SessionBookOpen = (
  bytes: ArrayBuffer,
  bookId: string,
  location: string | undefined,
  metadata: { title: string; author: string; coverUrl: null },
) => Promise<void> | void;

export function useSessionBookOpener(onBookOpen: SessionBookOpen): void {
  const roomId = useAtomValue(currentRoomIdAtom);
  const isFollower = useAtomValue(isVoiceFollowerAtom);
  const data = useAtomValue(sessionBookDataAtom);
  const metadata = useAtomValue(sessionBookMetadataAtom);
  const focal = useAtomValue(leaderFocalCfiAtom);
  const setOpened = useSetAtom(isSessionBookOpenedAtom);
  const opened = useRef<ArrayBuffer | null>(null);
  const open = useRef(onBookOpen);
  open.current = onBookOpen;
  const latest = useRef({ metadata, focal });
  latest.current = { metadata, focal };

  useEffect(() => {
    if (!roomId || !isFollower) {
      opened.current = null;
      setOpened(false);
      return;
    }
    if (!data || data === opened.current) return;
    opened.current = data;
    const { metadata: meta, focal: at } = latest.current;
    let alive = true;
    Promise.resolve(
      open.current(data, meta?.bookId || `session-${roomId}`, at ?? undefined, {
        title: meta?.title || "Shared book",
        author: meta?.author || "Read Together",
        coverUrl: null,
      }),
    ).then(
      () => {
        if (alive && opened.current === data) setOpened(true);
      },
      (error) => console.error("Failed to open the shared book:", error),
    );
    return () => {
      alive = false;
    };
  }, [roomId, isFollower, data, setOpened]);
}
