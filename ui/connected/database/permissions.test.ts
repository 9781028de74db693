// The service's rules as the double enforces them: each user's own records,
// the room creator's fields, positions keyed by their writer, invitations
// for their invitee.
import { describe, expect, it } from "vitest";
import { createServiceDouble } from "../testing/database/serviceDouble";
import { lookup, tx as untypedTx, type Step } from "./steps";

const tx = untypedTx as Record<string, Record<string, any>>;
const uuid = () => crypto.randomUUID();

async function setup() {
  const double = createServiceDouble({ appId: "00000000-0000-4000-8000-000000000002", apiUri: "http://127.0.0.1:9", fileHost: { put: async () => "", remove: async () => {} } });
  const leader = await double.control.signIn("leader@example.com");
  const follower = await double.control.signIn("follower@example.com");
  const as = async (user: { email: string }) => double.control.signIn(user.email);
  const write = (...steps: Step[]) => double.backend.transact(steps).then((r) => r.status, (e: Error) => `refused: ${e.message}`);
  return { ...double, leader, follower, as, write };
}

describe("permission rules", () => {
  it("let only a room's creator change its shared book and focal position, and never its creator", async () => {
    const { control, leader, follower, as, write } = await setup();
    control.put("voiceRooms", { roomId: "r1", creatorId: leader.id, createdAt: 1, active: true });
    const room = () => tx.voiceRooms[lookup("roomId", "r1")];
    await as(follower);
    expect(await write(room().update({ focalCfi: "f" }))).toMatch(/^refused/);
    // A follower cannot make a room of their own through the look-up either.
    expect(await write(tx.voiceRooms[lookup("roomId", "r2")].update({ focalCfi: "f" }))).toMatch(/^refused/);
    await as(leader);
    expect(await write(room().update({ focalCfi: "l", sharedBookTitle: "T" }))).toBe("synced");
    expect(await write(room().update({ creatorId: follower.id }))).toMatch(/^refused/);
    expect(control.query({ voiceRooms: {} }).voiceRooms).toEqual([expect.objectContaining({ focalCfi: "l", creatorId: leader.id })]);
  });

  it.each([
    ["the writer's own key", (me: string) => ({ posKey: `r1-${me}`, userId: me }), "synced"],
    ["a key ending in another id", (me: string, other: string) => ({ posKey: `r1-${other}`, userId: me }), "refused"],
    ["someone else's user id", (me: string, other: string) => ({ posKey: `r1-${me}`, userId: other }), "refused"],
  ])("accept a reading position with %s or refuse it", async (_name, fields, outcome) => {
    const { follower, leader, write } = await setup();
    const values = fields(follower.id, leader.id);
    const status = await write(tx.voiceParticipantPositions[lookup("posKey", values.posKey)].update({ ...values, roomId: "r1", positionCfi: "c", updatedAt: 1 }));
    expect(status.startsWith(outcome)).toBe(true);
  });

  it("show an invitation to its invitee only, who may mark it shown and change nothing else", async () => {
    const { control, backend, leader, follower, as, write } = await setup();
    const id = control.put("voiceInvites", { inviteKey: "k1", roomId: "r1", inviterEmail: leader.email, inviteeEmail: follower.email, status: "pending", createdAt: 1 });
    const pending = { voiceInvites: { $: { where: { inviteeEmail: follower.email, status: "pending" } } } };
    await as(leader);
    expect((await backend.queryOnce(pending)).data.voiceInvites).toEqual([]);
    await as(follower);
    expect((await backend.queryOnce(pending)).data.voiceInvites.map((r) => r.id)).toEqual([id]);
    expect(await write(tx.voiceInvites[id].update({ notifiedAt: 5 }))).toBe("synced");
    expect(await write(tx.voiceInvites[id].update({ status: "accepted" }))).toMatch(/^refused/);
  });

  it.each(["accounts", "readingDays", "books"])("keep %s to their owner", async (entity) => {
    const { control, backend, leader, follower, as, write } = await setup();
    const fields: Record<string, Record<string, unknown>> = {
      accounts: { createdAt: 1, updatedAt: 1 },
      readingDays: { deviceId: "d", contentKey: "k", title: "T", author: "A", date: "2026-01-01", readingSeconds: 1, listeningSeconds: 0 },
      books: { title: "T", key: "k", fileHash: "h", originalFilename: "f", storagePath: `${leader.id}/books/1/f`, uploadedAt: 1 },
    };
    const id = control.put(entity, { userId: leader.id, ...fields[entity] });
    await as(follower);
    expect((await backend.queryOnce({ [entity]: {} })).data[entity]).toEqual([]);
    expect(await write(tx[entity][id].update({ userId: follower.id }))).toMatch(/^refused/);
    expect(await write(tx[entity][id].delete())).toMatch(/^refused/);
    const fresh = entity === "books" ? { storagePath: `${leader.id}/books/2/f` } : {};
    expect(await write(tx[entity][uuid()].update({ ...fields[entity], ...fresh, userId: leader.id }))).toMatch(/^refused: Permission denied/);
    await as(leader);
    expect((await backend.queryOnce({ [entity]: {} })).data[entity].map((r) => r.id)).toEqual([id]);
  });

  it("take feedback from anyone and show it to nobody", async () => {
    const { backend, control, write } = await setup();
    await backend.auth.signOut();
    expect(await write(tx.feedback[uuid()].update({ feedbackText: "Lovely" }))).toBe("synced");
    expect((await backend.queryOnce({ feedback: {} })).data.feedback).toEqual([]);
    expect(control.query({ feedback: {} }).feedback).toHaveLength(1);
  });
});
