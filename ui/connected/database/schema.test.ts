import { describe, expect, it } from "vitest";
import { schema } from "./schema";

// The data model as the service and every Part of the interface know it:
// attribute, type and flags (ix indexed, uq unique, opt optional).
const ENTITIES: Record<string, string> = {
  readingDays: "userId string ix; deviceId string; contentKey string; title string; author string; date string ix; readingSeconds number; listeningSeconds number",
  readingHistory: "userId string ix; deviceId string; contentKey string; title string; author string; startedAt number ix; endedAt number ix; readingSeconds number; listeningSeconds number",
  $files: "path string uq ix; url string",
  $users: "email string uq ix opt; imageURL string opt; type string opt",
  accounts: "createdAt date; excludeFromAnalytics boolean opt; updatedAt date; userId string uq ix",
  betaSignups: "acquisitionSource string; createdAt date ix; email string uq ix; pageSlug string; platform string ix; status string ix",
  bookArtifacts: "bookId string ix; cfi string opt; content string; metadata any opt; selection string opt; timestamp date; type string; userId string ix",
  bookChatMessages: "bookId string ix; bookLocation string opt; message string; timestamp date; userId string ix; username string opt",
  bookSubmissions:
    "author string; coverContentType string; coverPath string uq; description string; epubPath string uq; fileHash string ix; language string opt; originalFilename string; published string opt; rightsAcceptedAt date; status string ix; submittedAt date ix; tags any opt; termsVersion string; title string; userId string ix",
  books: "author string opt; cachedUrl string opt; coverImagePath string opt; fileHash string ix; key string ix; location string opt; originalFilename string; storagePath string uq; title string; uploadedAt date; userId string ix",
  feedback: "feedbackText string",
  invites: "email string uq ix; userId string ix",
  voiceRooms:
    "roomId string uq ix; creatorId string ix; createdAt number; active boolean; sharedBookId string opt; sharedBookTitle string opt; sharedBookAuthor string opt; sharedBookContentKey string opt; sharedBookStoragePath string opt; focalCfi string opt",
  voiceParticipantPositions: "posKey string uq ix; userId string ix; roomId string ix; positionCfi string; displayName string opt; updatedAt number",
  voiceInvites: "inviteKey string uq ix; roomId string ix; inviterEmail string; inviteeEmail string ix; status string; createdAt number; notifiedAt number opt",
};

// Link: forward entity.label cardinality, reverse entity.label cardinality, and "cascade" for the one link with a rule on deletion.
const LINKS = [
  "$usersLinkedPrimaryUser: $users.linkedPrimaryUser one, $users.linkedGuestUsers many, cascade",
  "accountsUser: accounts.user one, $users.account one",
  "bookArtifactsAuthor: bookArtifacts.author one, $users.artifacts many",
  "bookArtifactsBook: bookArtifacts.book one, books.artifacts many",
  "bookChatMessagesAuthor: bookChatMessages.author one, $users.chatMessages many",
  "booksCover: books.cover one, $files.book one",
  "booksOwner: books.owner one, $users.books many",
  "feedbackCreator: feedback.creator one, $users.feedback many",
  "invitesSender: invites.sender one, $users.invites many",
  "voiceRoomsCreator: voiceRooms.creator one, $users.voiceRooms many",
  "voiceInvitesInviter: voiceInvites.inviter one, $users.sentVoiceInvites many",
  "voiceInvitesRoom: voiceInvites.room one, voiceRooms.invites many",
  "voiceParticipantPositionsRoom: voiceParticipantPositions.room one, voiceRooms.participantPositions many",
  "voiceParticipantPositionsUser: voiceParticipantPositions.user one, $users.voicePositions many",
];

type Attr = { valueType: string; required: boolean; config: { indexed: boolean; unique: boolean } };

function describeAttr(name: string, a: Attr): string {
  const type = a.valueType === "json" ? "any" : a.valueType;
  return [name, type, a.config.unique && "uq", a.config.indexed && "ix", !a.required && "opt"].filter(Boolean).join(" ");
}

describe("hosted database schema", () => {
  it("declares exactly the fifteen entities and no rooms", () => {
    expect(Object.keys(schema.entities).sort()).toEqual(Object.keys(ENTITIES).sort());
    expect(Object.keys(schema.entities)).toHaveLength(15);
    expect(schema.rooms).toEqual({});
  });

  it.each(Object.entries(ENTITIES))("%s: attributes, types and flags", (entity, expected) => {
    const attrs = (schema.entities as unknown as Record<string, { attrs: Record<string, Attr> }>)[entity].attrs;
    const actual = Object.entries(attrs).map(([name, a]) => describeAttr(name, a)).sort();
    const wanted = expected.split("; ").map((line) => {
      const [name, type, ...flags] = line.split(" ");
      // Flags in one order: uq, ix, opt.
      return [name, type, ...["uq", "ix", "opt"].filter((f) => flags.includes(f))].join(" ");
    });
    expect(actual).toEqual(wanted.sort());
  });

  it("declares the fourteen links with both labels and cardinalities, one of them cascading", () => {
    const links = schema.links as unknown as Record<string, { forward: Record<string, string>; reverse: Record<string, string> }>;
    const actual = Object.entries(links).map(
      ([name, l]) =>
        `${name}: ${l.forward.on}.${l.forward.label} ${l.forward.has}, ${l.reverse.on}.${l.reverse.label} ${l.reverse.has}` +
        (l.forward.onDelete === "cascade" || l.reverse.onDelete === "cascade" ? ", cascade" : ""),
    );
    expect(actual.sort()).toEqual([...LINKS].sort());
  });

  it("reads each link label back from the side that holds it", () => {
    const entities = schema.entities as unknown as Record<string, { links: Record<string, { entityName: string; cardinality: string }> }>;
    expect(entities.books.links.cover).toEqual({ entityName: "$files", cardinality: "one" });
    expect(entities.books.links.artifacts).toEqual({ entityName: "bookArtifacts", cardinality: "many" });
    expect(entities.$users.links.account).toEqual({ entityName: "accounts", cardinality: "one" });
  });
});
