// The follower's ways back to where the leader reads: a floating button in the
// reader and a compact one in the voice panel's shared-book card.
import { useAtom, useAtomValue } from "jotai";
import { useCallback } from "react";
import { LuNavigation } from "react-icons/lu";
import { currentRoomIdAtom, isFollowingLeaderAtom, isVoiceFollowerAtom, leaderFocalCfiAtom } from "./atoms";
import { useReaderPosition } from "./host";

const logFailure = (error: unknown) => console.error(error);

/** The jump to the leader's position, shared by the hook and the jump controls. */
export function useJumpToLeader(): () => void {
  const { view } = useReaderPosition();
  const focal = useAtomValue(leaderFocalCfiAtom);
  const [, setFollowing] = useAtom(isFollowingLeaderAtom);
  return useCallback(() => {
    if (!view || !focal) return;
    void Promise.resolve(view.goTo(focal)).catch(logFailure);
    setFollowing(true);
  }, [view, focal, setFollowing]);
}

function useJumpState() {
  const roomId = useAtomValue(currentRoomIdAtom);
  const follower = useAtomValue(isVoiceFollowerAtom);
  const focal = useAtomValue(leaderFocalCfiAtom);
  const { cfi } = useReaderPosition();
  const jump = useJumpToLeader();
  return { shown: roomId !== null && follower && focal !== null, atLeader: cfi === focal, jump };
}

export function JumpToLeaderButton() {
  const { shown, atLeader, jump } = useJumpState();
  if (!shown || atLeader) return null;
  return (
    <button type="button" className="voice-jump" title="Jump to where the leader is reading" onClick={jump}>
      <LuNavigation aria-hidden="true" /> Jump to Leader
    </button>
  );
}

export function JumpToLeaderCompact() {
  const { shown, atLeader, jump } = useJumpState();
  if (!shown) return null;
  return (
    <button type="button" className="voice-jump-compact" disabled={atLeader} onClick={jump}>
      <LuNavigation aria-hidden="true" /> {atLeader ? "Following leader" : "Jump to leader"}
    </button>
  );
}
