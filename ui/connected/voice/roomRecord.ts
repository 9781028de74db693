// The room's record in the hosted database, as a live query.
import { db, type Row } from "../db";

export interface VoiceRoomRecord extends Row {
  roomId?: string;
  creatorId?: string;
  sharedBookId?: string | null;
  sharedBookTitle?: string | null;
  sharedBookAuthor?: string | null;
  sharedBookContentKey?: string | null;
  sharedBookStoragePath?: string | null;
  focalCfi?: string | null;
}

/** The first record of the room, or null (also while it loads). */
export function useVoiceRoomRecord(roomId: string | null): { room: VoiceRoomRecord | null; isLoading: boolean } {
  const result = db.useQuery(roomId ? { voiceRooms: { $: { where: { roomId } } } } : null);
  const room = (result.data?.voiceRooms?.[0] as VoiceRoomRecord | undefined) ?? null;
  return { room, isLoading: roomId !== null && result.isLoading };
}
