// The room's shared book: the leader publishes the cloud book open in the
// reader in the room record; a follower fetches that book, from their own
// cloud library when it is there, else through the web service's download
// address, and keeps it in the session-book atoms for the opener.
import { useAtomValue, useStore } from "jotai";
import { useEffect, useRef } from "react";
import { api_default, replyText } from "../api";
import { db } from "../db";
import {
  currentRoomIdAtom,
  currentUserIdAtom,
  isSessionBookLoadingAtom,
  isVoiceFollowerAtom,
  isVoiceLeaderDerivedAtom,
  roomCreatorIdAtom,
  sessionBookDataAtom,
  sessionBookMetadataAtom,
  sessionBookSourceAtom,
} from "./atoms";
import { useVoiceHost } from "./host";
import { useVoiceRoomRecord, type VoiceRoomRecord } from "./roomRecord";
import { cleanupSessionBook, loadSessionBook, writeSessionBook } from "./sessionBookFiles";
import { downloadSharedBook } from "./sharedBookDownload";
import { clearSessionBook, handleSessionEnd, sessionBookGeneration } from "./sessionBookState";

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

function exactBuffer(bytes: Uint8Array): ArrayBuffer {
  return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
}

const logFailure = (error: unknown) => console.error(error);

export function useVoiceBookSync() {
  const store = useStore();
  const host = useVoiceHost();
  const roomId = useAtomValue(currentRoomIdAtom);
  const isLeader = useAtomValue(isVoiceLeaderDerivedAtom);
  const isFollower = useAtomValue(isVoiceFollowerAtom);
  const isLoading = useAtomValue(isSessionBookLoadingAtom);
  const sessionBookData = useAtomValue(sessionBookDataAtom);
  const sessionBookMetadata = useAtomValue(sessionBookMetadataAtom);
  const sessionBookSource = useAtomValue(sessionBookSourceAtom);
  const { room } = useVoiceRoomRecord(roomId);
  const openBookId = useAtomValue(host.currentBookIdAtom);

  // The creator decides the roles.
  const creatorId = room?.creatorId;
  useEffect(() => {
    if (creatorId) store.set(roomCreatorIdAtom, creatorId);
  }, [creatorId, store]);

  // Leader: publish the open cloud book, or clear the room's book when none is open.
  const bookQuery = db.useQuery(isLeader && openBookId && UUID.test(openBookId) ? { books: { $: { where: { id: openBookId } } } } : null);
  const openRecord = (bookQuery.data?.books?.[0] as Record<string, unknown> | undefined) ?? null;
  const sharedBookId = room?.sharedBookId ?? null;
  useEffect(() => {
    if (!isLeader || !roomId || !room) return;
    if (openRecord && openBookId && sharedBookId !== openRecord.id) {
      db.transact(
        db.tx.voiceRooms[db.lookup("roomId", roomId)].update({
          sharedBookId: String(openRecord.id),
          sharedBookTitle: String(openRecord.title ?? ""),
          sharedBookAuthor: String(openRecord.author ?? ""),
          sharedBookContentKey: String(openRecord.key ?? ""),
          sharedBookStoragePath: String(openRecord.storagePath ?? ""),
        }),
      ).catch(logFailure);
    } else if (!openBookId && sharedBookId) {
      db.transact(
        db.tx.voiceRooms[db.lookup("roomId", roomId)].update({
          sharedBookId: null,
          sharedBookTitle: null,
          sharedBookAuthor: null,
          sharedBookContentKey: null,
          sharedBookStoragePath: null,
          focalCfi: null,
        }),
      ).catch(logFailure);
    }
  }, [isLeader, roomId, room, openRecord, openBookId, sharedBookId]);

  // Follower: fetch each newly shared book once per connection.
  const fetched = useRef<string | null>(null);
  const fetchSeq = useRef(0);
  const contentKey = room?.sharedBookContentKey ?? null;
  useEffect(() => {
    if (!isFollower || !roomId || !room || !sharedBookId || !contentKey || fetched.current === sharedBookId) return;
    fetched.current = sharedBookId;
    const seq = ++fetchSeq.current;
    void fetchSharedBook(room, roomId, contentKey, seq);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [isFollower, roomId, sharedBookId, contentKey]);

  async function fetchSharedBook(record: VoiceRoomRecord, forRoom: string, key: string, seq: number) {
    const generation = sessionBookGeneration();
    // A fetch overtaken by a newer one, or by the end of the session, changes nothing.
    const current = () => seq === fetchSeq.current && generation === sessionBookGeneration() && store.get(currentRoomIdAtom) === forRoom;
    const giveUp = (forget: boolean) => {
      if (!current()) return;
      if (forget) fetched.current = null;
      store.set(isSessionBookLoadingAtom, false);
    };
    store.set(isSessionBookLoadingAtom, true);
    const user = store.get(currentUserIdAtom);
    if (!user) {
      console.error("No current user ID for book sync");
      return giveUp(true);
    }
    try {
      const { data } = await db.queryOnce({ books: { $: { where: { and: [{ userId: user }, { key }] }, limit: 1 } } });
      const own = data.books?.[0] as Record<string, unknown> | undefined;
      const storagePath = typeof own?.storagePath === "string" ? own.storagePath : "";
      const bytes = own && storagePath ? await host.loadBookBytes(storagePath) : null;
      if (own && bytes) {
        if (!current()) return;
        store.set(sessionBookMetadataAtom, {
          bookId: String(own.id),
          title: String(own.title ?? ""),
          author: String(own.author ?? ""),
          contentKey: String(own.key ?? ""),
          storagePath,
        });
        store.set(sessionBookSourceAtom, "local");
        store.set(sessionBookDataAtom, exactBuffer(bytes));
        store.set(isSessionBookLoadingAtom, false);
        return;
      }
    } catch (error) {
      console.error("Failed to look up the shared book in the library:", error);
    }
    const auth = await db.getAuth();
    if (!auth) {
      console.error("No authenticated user for shared book download");
      return giveUp(true);
    }
    const reply = await api_default.voice["book-url"].get({ query: { roomId: forRoom }, headers: { token: auth.refresh_token } });
    const body = reply.data as Record<string, unknown> | null;
    if (!body || body.ok !== true || typeof body.downloadUrl !== "string" || !body.downloadUrl) {
      console.error("Failed to get book URL:", body?.message ?? reply.error);
      return giveUp(false);
    }
    try {
      const bytes = await downloadSharedBook(body.downloadUrl);
      if (!current()) return;
      await writeSessionBook(forRoom, bytes);
      if (!current()) {
        // The room was left while the file was written; it goes with the room.
        if (store.get(currentRoomIdAtom) !== forRoom) await cleanupSessionBook(forRoom);
        return;
      }
      store.set(sessionBookDataAtom, exactBuffer(bytes));
      store.set(sessionBookMetadataAtom, {
        bookId: replyText(body.bookId),
        title: replyText(body.title),
        author: replyText(body.author),
        contentKey: replyText(body.contentKey),
        storagePath: record.sharedBookStoragePath ?? "",
      });
      store.set(sessionBookSourceAtom, "downloaded");
    } catch (error) {
      console.error("Failed to download shared book:", error);
    }
    giveUp(false);
  }

  return {
    isLoading,
    sessionBookData,
    sessionBookMetadata,
    sessionBookSource,
    sharedBookId,
    sharedBookTitle: room?.sharedBookTitle ?? null,
    loadSessionBook: () => (roomId ? loadSessionBook(roomId) : Promise.resolve(null)),
    clearSessionBook: () => {
      fetched.current = null;
      clearSessionBook(store);
    },
    handleSessionEnd: () => {
      fetched.current = null;
      handleSessionEnd(store);
    },
    cleanupSessionBook: () => (roomId ? cleanupSessionBook(roomId) : Promise.resolve()),
  };
}

/** Runs the synchronisation; rendered by the provider while connected. */
export function VoiceBookSyncManager() {
  useVoiceBookSync();
  return null;
}
