// Transaction steps that both back-ends must treat alike: the well-formed
// ones are accepted (and kept while the service cannot be reached), the
// malformed ones are refused at once, before anything is applied or sent.
import { lookup, tx as untypedTx } from "../../database/steps";

const tx = untypedTx as Record<string, Record<string, any>>;
const uuid = () => crypto.randomUUID();

export function wellFormedSteps(userId: string) {
  const book = uuid();
  return [
    ["a book with its owner", [tx.books[book].update({ userId, title: "T", key: "k", fileHash: "h", originalFilename: "t.epub", storagePath: `${userId}/books/${book}/t.epub`, uploadedAt: new Date() }).link({ owner: userId })]],
    ["a reading day", [tx.readingDays[uuid()].update({ userId, deviceId: "d", contentKey: "k", title: "T", author: "A", date: "2026-01-02", readingSeconds: 60, listeningSeconds: 0 })]],
    ["a room through a look-up", [tx.voiceRooms[lookup("roomId", "room-1")].update({ focalCfi: "epubcfi(/6/4)" })]],
    ["a position in a room, linked through look-ups", [tx.voiceParticipantPositions[lookup("posKey", `room-1-${userId}`)].update({ userId, roomId: "room-1", positionCfi: "c", updatedAt: 1 }).link({ room: lookup("roomId", "room-1") })]],
    ["a location without upsert", [tx.books[book].update({ location: "epubcfi(/6/2)" }, { upsert: false })]],
  ] as const;
}

export function malformedSteps() {
  const id = uuid();
  return [
    ["an unknown entity", [tx.notAnEntity[id].update({ x: 1 })]],
    ["a record id that is not a UUID", [tx.books["not-a-uuid"].update({ title: "x" })]],
    ["text for a number", [tx.readingDays[id].update({ readingSeconds: "12" })]],
    ["NaN for a number", [tx.readingDays[id].update({ readingSeconds: Number.NaN })]],
    ["text for a boolean", [tx.accounts[id].update({ excludeFromAnalytics: "yes" })]],
    ["an unknown link label", [tx.books[id].link({ publisher: uuid() })]],
    ["a link target that is not a UUID", [tx.books[id].link({ owner: "someone" })]],
    ["a look-up by an attribute that is not unique", [tx.books[lookup("title", "x")].update({ location: "c" })]],
  ] as const;
}
