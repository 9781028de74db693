// The other participants' positions as coloured marks in the leader's view.
// The first record at a CFI gives the mark its colour; a new view starts with
// no marks, and each overlay rebuild draws them all again.
import { useAtomValue } from "jotai";
import { useEffect, useMemo, useRef } from "react";
import { db, type Row } from "../db";
import { currentRoomIdAtom, currentUserIdAtom, isVoiceLeaderDerivedAtom } from "../voice/atoms";
import { useReaderPosition, type VoiceBookView } from "../voice/host";
import { getColorForUser } from "./colors";
import { drawCursor, eraseCursor, onOverlayRebuild } from "./marks";

/** CFI to colour, in record order, leaving out `ownUserId`. */
export function participantMarks(records: Row[], ownUserId: string | null): Map<string, string> {
  const marks = new Map<string, string>();
  for (const record of records) {
    const userId = String(record.userId ?? "");
    const cfi = record.positionCfi;
    if (userId === ownUserId || typeof cfi !== "string" || cfi === "" || marks.has(cfi)) continue;
    marks.set(cfi, getColorForUser(userId));
  }
  return marks;
}

export function useParticipantCursors(): void {
  const roomId = useAtomValue(currentRoomIdAtom);
  const userId = useAtomValue(currentUserIdAtom);
  const isLeader = useAtomValue(isVoiceLeaderDerivedAtom);
  const { view } = useReaderPosition();
  const result = db.useQuery(roomId ? { voiceParticipantPositions: { $: { where: { roomId } } } } : null);
  const records = result.data?.voiceParticipantPositions;
  const marks = useMemo(() => participantMarks(records ?? [], userId), [records, userId]);
  const drawn = useRef<{ view: VoiceBookView | null; marks: Map<string, string> }>({ view: null, marks: new Map() });
  const current = useRef(marks);
  current.current = marks;

  useEffect(() => {
    if (!isLeader || !view) return;
    if (drawn.current.view !== view) drawn.current = { view, marks: new Map() };
    const before = drawn.current.marks;
    for (const cfi of before.keys()) if (!marks.has(cfi)) void eraseCursor(view, cfi);
    const next = new Map<string, string>();
    for (const [cfi, color] of marks) {
      if (before.get(cfi) !== color) {
        void drawCursor(view, cfi, color).then((ok) => {
          // A mark the view refused is not kept as drawn.
          if (!ok && drawn.current.marks.get(cfi) === color) drawn.current.marks.delete(cfi);
        });
      }
      next.set(cfi, color);
    }
    drawn.current.marks = next;
  }, [isLeader, view, marks]);

  // The marks go with the lead: when the room ends, is left or the view closes.
  useEffect(() => {
    if (!isLeader || !view) return;
    return () => {
      if (drawn.current.view !== view) return;
      for (const cfi of drawn.current.marks.keys()) void eraseCursor(view, cfi);
      drawn.current = { view: null, marks: new Map() };
    };
  }, [isLeader, view]);

  useEffect(() => {
    if (!isLeader || !view) return;
    return onOverlayRebuild(view, () => {
      for (const [cfi, color] of current.current) void drawCursor(view, cfi, color);
    });
  }, [isLeader, view]);
}
