// The data model shared with the hosted database. The service checks every
// query and write against it, and so does the in-memory double the tests use.
import { i } from "@instantdb/react";

const _schema = i.schema({
  entities: {
    $files: i.entity({
      path: i.string().unique().indexed(),
      url: i.string(),
    }),
    $users: i.entity({
      email: i.string().unique().indexed().optional(),
      imageURL: i.string().optional(),
      type: i.string().optional(),
    }),
    accounts: i.entity({
      createdAt: i.date(),
      excludeFromAnalytics: i.boolean().optional(),
      updatedAt: i.date(),
      userId: i.string().unique().indexed(),
    }),
    betaSignups: i.entity({
      acquisitionSource: i.string(),
      createdAt: i.date().indexed(),
      email: i.string().unique().indexed(),
      pageSlug: i.string(),
      platform: i.string().indexed(),
      status: i.string().indexed(),
    }),
    bookArtifacts: i.entity({
      bookId: i.string().indexed(),
      cfi: i.string().optional(),
      content: i.string(),
      metadata: i.any().optional(),
      selection: i.string().optional(),
      timestamp: i.date(),
      type: i.string(),
      userId: i.string().indexed(),
    }),
    bookChatMessages: i.entity({
      bookId: i.string().indexed(),
      bookLocation: i.string().optional(),
      message: i.string(),
      timestamp: i.date(),
      userId: i.string().indexed(),
      username: i.string().optional(),
    }),
    bookSubmissions: i.entity({
      author: i.string(),
      coverContentType: i.string(),
      coverPath: i.string().unique(),
      description: i.string(),
      epubPath: i.string().unique(),
      fileHash: i.string().indexed(),
      language: i.string().optional(),
      originalFilename: i.string(),
      published: i.string().optional(),
      rightsAcceptedAt: i.date(),
      status: i.string().indexed(),
      submittedAt: i.date().indexed(),
      tags: i.any().optional(),
      termsVersion: i.string(),
      title: i.string(),
      userId: i.string().indexed(),
    }),
    books: i.entity({
      author: i.string().optional(),
      cachedUrl: i.string().optional(),
      coverImagePath: i.string().optional(),
      fileHash: i.string().indexed(),
      key: i.string().indexed(),
      location: i.string().optional(),
      originalFilename: i.string(),
      storagePath: i.string().unique(),
      title: i.string(),
      uploadedAt: i.date(),
      userId: i.string().indexed(),
    }),
    feedback: i.entity({
      feedbackText: i.string(),
    }),
    invites: i.entity({
      email: i.string().unique().indexed(),
      userId: i.string().indexed(),
    }),
    readingDays: i.entity({
      userId: i.string().indexed(),
      deviceId: i.string(),
      contentKey: i.string(),
      title: i.string(),
      author: i.string(),
      date: i.string().indexed(),
      readingSeconds: i.number(),
      listeningSeconds: i.number(),
    }),
    readingHistory: i.entity({
      userId: i.string().indexed(),
      deviceId: i.string(),
      contentKey: i.string(),
      title: i.string(),
      author: i.string(),
      startedAt: i.number().indexed(),
      endedAt: i.number().indexed(),
      readingSeconds: i.number(),
      listeningSeconds: i.number(),
    }),
    voiceRooms: i.entity({
      roomId: i.string().unique().indexed(),
      creatorId: i.string().indexed(),
      createdAt: i.number(),
      active: i.boolean(),
      sharedBookId: i.string().optional(),
      sharedBookTitle: i.string().optional(),
      sharedBookAuthor: i.string().optional(),
      sharedBookContentKey: i.string().optional(),
      sharedBookStoragePath: i.string().optional(),
      focalCfi: i.string().optional(),
    }),
    voiceParticipantPositions: i.entity({
      posKey: i.string().unique().indexed(),
      userId: i.string().indexed(),
      roomId: i.string().indexed(),
      positionCfi: i.string(),
      displayName: i.string().optional(),
      updatedAt: i.number(),
    }),
    voiceInvites: i.entity({
      inviteKey: i.string().unique().indexed(),
      roomId: i.string().indexed(),
      inviterEmail: i.string(),
      inviteeEmail: i.string().indexed(),
      status: i.string(),
      createdAt: i.number(),
      notifiedAt: i.number().optional(),
    }),
  },
  links: {
    // Guest users merged into a primary account go with it.
    $usersLinkedPrimaryUser: {
      forward: { on: "$users", has: "one", label: "linkedPrimaryUser", onDelete: "cascade" },
      reverse: { on: "$users", has: "many", label: "linkedGuestUsers" },
    },
    accountsUser: {
      forward: { on: "accounts", has: "one", label: "user" },
      reverse: { on: "$users", has: "one", label: "account" },
    },
    bookArtifactsAuthor: {
      forward: { on: "bookArtifacts", has: "one", label: "author" },
      reverse: { on: "$users", has: "many", label: "artifacts" },
    },
    bookArtifactsBook: {
      forward: { on: "bookArtifacts", has: "one", label: "book" },
      reverse: { on: "books", has: "many", label: "artifacts" },
    },
    bookChatMessagesAuthor: {
      forward: { on: "bookChatMessages", has: "one", label: "author" },
      reverse: { on: "$users", has: "many", label: "chatMessages" },
    },
    booksCover: {
      forward: { on: "books", has: "one", label: "cover" },
      reverse: { on: "$files", has: "one", label: "book" },
    },
    booksOwner: {
      forward: { on: "books", has: "one", label: "owner" },
      reverse: { on: "$users", has: "many", label: "books" },
    },
    feedbackCreator: {
      forward: { on: "feedback", has: "one", label: "creator" },
      reverse: { on: "$users", has: "many", label: "feedback" },
    },
    invitesSender: {
      forward: { on: "invites", has: "one", label: "sender" },
      reverse: { on: "$users", has: "many", label: "invites" },
    },
    voiceRoomsCreator: {
      forward: { on: "voiceRooms", has: "one", label: "creator" },
      reverse: { on: "$users", has: "many", label: "voiceRooms" },
    },
    voiceInvitesInviter: {
      forward: { on: "voiceInvites", has: "one", label: "inviter" },
      reverse: { on: "$users", has: "many", label: "sentVoiceInvites" },
    },
    voiceInvitesRoom: {
      forward: { on: "voiceInvites", has: "one", label: "room" },
      reverse: { on: "voiceRooms", has: "many", label: "invites" },
    },
    voiceParticipantPositionsRoom: {
      forward: { on: "voiceParticipantPositions", has: "one", label: "room" },
      reverse: { on: "voiceRooms", has: "many", label: "participantPositions" },
    },
    voiceParticipantPositionsUser: {
      forward: { on: "voiceParticipantPositions", has: "one", label: "user" },
      reverse: { on: "$users", has: "many", label: "voicePositions" },
    },
  },
  rooms: {},
});

// A named type keeps editor hints and error messages short.
type AppSchemaType = typeof _schema;
export interface AppSchema extends AppSchemaType {}
export const schema: AppSchema = _schema;
