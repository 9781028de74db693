// Reading positions in a room, mounted once by the reader while a book is
// open: the leader's focal position goes to the room record, followers see it
// marked and are taken there once per room, and every participant's own
// position goes to a record of theirs.
import { useAtom, useAtomValue } from "jotai";
import { useEffect, useMemo, useRef } from "react";
import { db } from "../db";
import {
  currentRoomIdAtom,
  currentUserIdAtom,
  isFollowingLeaderAtom,
  isSessionBookOpenedAtom,
  isVoiceFollowerAtom,
  isVoiceLeaderDerivedAtom,
  leaderFocalCfiAtom,
} from "../voice/atoms";
import { useReaderPosition, type VoiceBookView } from "../voice/host";
import { useJumpToLeader } from "../voice/JumpToLeader";
import { useVoiceRoomRecord } from "../voice/roomRecord";
import { LEADER_FOCAL_COLOR } from "./colors";
import { drawCursor, eraseCursor, onOverlayRebuild } from "./marks";
import { trailingWriter } from "./trailingWriter";

export const FOCAL_WRITE_MS = 500;
export const POSITION_WRITE_MS = 1_000;

const logFailure = (error: unknown) => console.error(error);

function useLeaderFocalPoint(roomId: string | null, isLeader: boolean, cfi: string | null) {
  const writer = useMemo(
    () =>
      trailingWriter<{ roomId: string; cfi: string }>(FOCAL_WRITE_MS, ({ roomId: room, cfi: at }) => {
        db.transact(db.tx.voiceRooms[db.lookup("roomId", room)].update({ focalCfi: at })).catch(logFailure);
      }),
    [],
  );
  const handed = useRef<string | null>(null);
  useEffect(() => () => writer.cancel(), [writer]);
  useEffect(() => {
    if (!isLeader || !roomId || !cfi || cfi === handed.current) return;
    handed.current = cfi;
    writer({ roomId, cfi });
  }, [isLeader, roomId, cfi, writer]);
}

function useFollowerFocalSync(roomId: string | null, view: VoiceBookView | null) {
  const { room } = useVoiceRoomRecord(roomId);
  const [focal, setFocal] = useAtom(leaderFocalCfiAtom);
  const isFollower = useAtomValue(isVoiceFollowerAtom);
  const opened = useAtomValue(isSessionBookOpenedAtom);
  const following = useAtomValue(isFollowingLeaderAtom);
  const recordFocal = room?.focalCfi;
  useEffect(() => {
    if (roomId && recordFocal) setFocal(recordFocal);
  }, [roomId, recordFocal, setFocal]);

  const drawn = useRef<string | null>(null);
  const latest = useRef(focal);
  latest.current = focal;
  const jumped = useRef(false);
  useEffect(() => {
    jumped.current = false;
  }, [roomId]);

  useEffect(() => {
    if (!isFollower || !view || !focal || !opened) return;
    let alive = true;
    void (async () => {
      if (drawn.current && drawn.current !== focal) await eraseCursor(view, drawn.current);
      const accepted = await drawCursor(view, focal, LEADER_FOCAL_COLOR);
      if (!alive) return;
      drawn.current = accepted && latest.current === focal ? focal : null;
      if (!jumped.current && following) {
        jumped.current = true;
        await Promise.resolve(view.goTo(focal)).catch(logFailure);
      }
    })();
    return () => {
      alive = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [isFollower, view, focal, opened]);

  // The mark goes when the user stops following this room or the view closes.
  useEffect(() => {
    if (!isFollower || !view) return;
    return () => {
      if (drawn.current) void eraseCursor(view, drawn.current);
      drawn.current = null;
    };
  }, [isFollower, view]);

  useEffect(() => {
    if (!isFollower || !view) return;
    return onOverlayRebuild(view, () => {
      const at = latest.current;
      if (at) void drawCursor(view, at, LEADER_FOCAL_COLOR);
    });
  }, [isFollower, view]);
}

function displayNameOf(email: string | null | undefined): string {
  return email ? email.split("@")[0] : "";
}

function useParticipantPositionBroadcast(roomId: string | null, cfi: string | null) {
  const userId = useAtomValue(currentUserIdAtom);
  const { user } = db.useAuth();
  const displayName = displayNameOf(user?.email);
  const writer = useMemo(
    () =>
      trailingWriter<{ roomId: string; userId: string; cfi: string; displayName: string }>(POSITION_WRITE_MS, (p) => {
        db.transact(
          db.tx.voiceParticipantPositions[db.lookup("posKey", `${p.roomId}-${p.userId}`)]
            .update({ userId: p.userId, roomId: p.roomId, positionCfi: p.cfi, displayName: p.displayName, updatedAt: Date.now() })
            .link({ room: db.lookup("roomId", p.roomId) }),
        ).catch(logFailure);
      }),
    [],
  );
  const handed = useRef<string | null>(null);

  // Leaving the room, changing user or closing the book removes the record.
  useEffect(() => {
    return () => {
      writer.cancel();
      handed.current = null;
      if (roomId && userId) {
        db.transact(db.tx.voiceParticipantPositions[db.lookup("posKey", `${roomId}-${userId}`)].delete()).catch(logFailure);
      }
    };
  }, [roomId, userId, writer]);

  useEffect(() => {
    if (!roomId || !userId || !cfi) return;
    const pair = `${cfi}\u0000${displayName}`;
    if (pair === handed.current) return;
    handed.current = pair;
    writer({ roomId, userId, cfi, displayName });
  }, [roomId, userId, cfi, displayName, writer]);
}

export interface VoiceFocalPoint {
  leaderFocalCfi: string | null;
  jumpToLeader: () => void;
  isFollowing: boolean;
  setIsFollowing: (following: boolean) => void;
  isLeader: boolean;
}

const nothing = () => {};

export function useVoiceFocalPoint(): VoiceFocalPoint {
  const roomId = useAtomValue(currentRoomIdAtom);
  const isLeader = useAtomValue(isVoiceLeaderDerivedAtom);
  const { view, cfi } = useReaderPosition();
  useLeaderFocalPoint(roomId, isLeader, cfi);
  useFollowerFocalSync(roomId, view);
  useParticipantPositionBroadcast(roomId, cfi);
  const focal = useAtomValue(leaderFocalCfiAtom);
  const [isFollowing, setIsFollowing] = useAtom(isFollowingLeaderAtom);
  const jumpToLeader = useJumpToLeader();
  if (!roomId) return { leaderFocalCfi: null, jumpToLeader: nothing, isFollowing: false, setIsFollowing: nothing, isLeader: false };
  return { leaderFocalCfi: focal, jumpToLeader, isFollowing, setIsFollowing, isLeader };
}
