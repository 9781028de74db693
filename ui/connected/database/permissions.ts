// Who may read and write what, in the hosted service's own rule format
// (pushed to the service with the schema). Each rule is an expression over
// `auth` (the signed-in user: id, email), `data` (the record as stored; the
// new record when it is created) and `newData` (the record after an update).
// The in-memory double of the service enforces the same texts.
import type { InstantRules } from "@instantdb/react";

const signedIn = "auth.id != null";
// Owner-only records: the owner may not hand a record to someone else.
const ownRecord = {
  view: "isOwner",
  create: "isOwner",
  update: "isOwner && newData.userId == auth.id",
  delete: "isOwner",
};
const ownerBind = ["isOwner", "auth.id != null && auth.id == data.userId"];
const closed = { view: "false", create: "false", update: "false", delete: "false" };

export const rules = {
  $default: { allow: { $default: "false" } },
  $users: { allow: { view: "auth.id == data.id", create: "false", update: "false", delete: "false" } },
  // Storage paths start with the owner's id and a slash.
  $files: {
    allow: { view: "isOwner", create: "isOwner", update: "false", delete: "isOwner" },
    bind: ["isOwner", "auth.id != null && data.path.startsWith(auth.id + '/')"],
  },
  accounts: { allow: ownRecord, bind: ownerBind },
  books: { allow: ownRecord, bind: ownerBind },
  readingDays: { allow: ownRecord, bind: ownerBind },
  bookArtifacts: { allow: ownRecord, bind: ownerBind },
  // A book's chat is public to signed-in readers; each message is its sender's.
  bookChatMessages: {
    allow: { view: signedIn, create: "isOwner", update: "isOwner && newData.userId == auth.id", delete: "isOwner" },
    bind: ownerBind,
  },
  // Anyone may leave feedback; nobody reads it back.
  feedback: { allow: { view: "false", create: "true", update: "false", delete: "false" } },
  // Rooms are made by the web service; only the creator changes the shared
  // book and the focal position, and nobody changes who the creator is.
  voiceRooms: {
    allow: {
      view: signedIn,
      create: "isCreator",
      update: "isCreator && newData.creatorId == data.creatorId && newData.roomId == data.roomId",
      delete: "false",
    },
    bind: ["isCreator", "auth.id != null && auth.id == data.creatorId"],
  },
  // A participant writes only their own position, whose key ends in their id.
  voiceParticipantPositions: {
    allow: {
      view: signedIn,
      create: "isWriter",
      update: "isWriter && newData.userId == auth.id && newData.posKey.endsWith('-' + auth.id)",
      delete: "auth.id != null && data.posKey.endsWith('-' + auth.id)",
    },
    bind: ["isWriter", "auth.id != null && data.userId == auth.id && data.posKey.endsWith('-' + auth.id)"],
  },
  // Invitations are made by the web service and seen by the invitee only,
  // who may mark them shown and change nothing else.
  voiceInvites: {
    allow: {
      view: "isInvitee",
      create: "false",
      update:
        "isInvitee && newData.inviteeEmail == data.inviteeEmail && newData.inviterEmail == data.inviterEmail" +
        " && newData.roomId == data.roomId && newData.status == data.status && newData.inviteKey == data.inviteKey" +
        " && newData.createdAt == data.createdAt",
      delete: "false",
    },
    bind: ["isInvitee", "auth.email != null && auth.email == data.inviteeEmail"],
  },
  readingHistory: { allow: closed },
  betaSignups: { allow: closed },
  bookSubmissions: { allow: closed },
  invites: { allow: closed },
} satisfies InstantRules;

export type RuleAction = "view" | "create" | "update" | "delete";
