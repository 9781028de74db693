// @vitest-environment jsdom
// Reading positions in a room on a controlled clock, against the database double.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { Provider, atom, createStore, type PrimitiveAtom } from "jotai";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeBookView } from "../../testing/fakeView";

const { useVoiceFocalPoint } = await import("../useVoiceFocalPoint");
const { useParticipantCursors } = await import("../useParticipantCursors");
const { VoiceHostProvider } = await import("../../voice/host");
const { getColorForUser, LEADER_FOCAL_COLOR } = await import("../colors");
const atoms = await import("../../voice/atoms");
const { pageDouble } = await import("../../testing/database/pageDouble");
const { db } = await import("../../db");
// The client's back-end loads on a timer; have it before any clock is faked.
await db.getAuth();

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
const { control } = pageDouble();

let store: ReturnType<typeof createStore>;
let view: FakeBookView;
let location: PrimitiveAtom<{ cfi?: string } | null>;
let unmount: () => void = () => {};

beforeEach(() => {
  control.reset();
  store = createStore();
  view = new FakeBookView();
  location = atom<{ cfi?: string } | null>(null);
});
afterEach(() => {
  unmount();
  vi.useRealTimers();
});

function mount(hook: () => void) {
  const el = document.createElement("div");
  document.body.append(el);
  const root = createRoot(el);
  const host = {
    viewAtom: atom<unknown>(view),
    locationAtom: location,
    currentBookIdAtom: atom<string | null>(null),
    loadBookBytes: async () => null,
    parseEpubMetadata: async () => ({ metadata: {}, cover: null }),
  };
  const Probe = () => {
    hook();
    return null;
  };
  act(() => root.render(<Provider store={store}><VoiceHostProvider host={host}><Probe /></VoiceHostProvider></Provider>));
  unmount = () => {
    act(() => root.unmount());
    unmount = () => {};
  };
}

const flush = () => act(async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
});
const rooms = () => control.query({ voiceRooms: {} }).voiceRooms;
const positions = () => control.query({ voiceParticipantPositions: { room: {} } }).voiceParticipantPositions;

async function inRoom(roomId: string, { leader }: { leader: boolean }) {
  const me = await control.signIn("reader.one@example.com");
  store.set(atoms.currentUserIdAtom, me.id);
  store.set(atoms.currentRoomIdAtom, roomId);
  store.set(atoms.roomCreatorIdAtom, leader ? me.id : "the-leader");
  control.put("voiceRooms", { roomId, creatorId: leader ? me.id : "the-leader", createdAt: 1, active: true });
  return me;
}

describe("positions of the leader and the participants", () => {
  it("focal writes coalesce per 500 ms, position writes per 1 000 ms, and leaving deletes the position record", async () => {
    const me = await inRoom("room-p", { leader: true });
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    mount(useVoiceFocalPoint);
    await flush(); // the signed-in user reaches the hook
    for (const cfi of ["epubcfi(/6/2!/4/2)", "epubcfi(/6/2!/4/4)", "epubcfi(/6/2!/4/6)"]) {
      act(() => store.set(location, { cfi }));
      act(() => vi.advanceTimersByTime(200));
    }
    expect(rooms()[0].focalCfi).toBeUndefined();
    act(() => vi.advanceTimersByTime(300));
    await flush();
    expect(rooms()[0].focalCfi).toBe("epubcfi(/6/2!/4/6)");
    expect(positions()).toEqual([]);
    act(() => vi.advanceTimersByTime(500));
    await flush();
    expect(positions()).toEqual([
      expect.objectContaining({ posKey: `room-p-${me.id}`, userId: me.id, roomId: "room-p", positionCfi: "epubcfi(/6/2!/4/6)", displayName: "reader.one", room: expect.objectContaining({ roomId: "room-p" }) }),
    ]);
    act(() => store.set(atoms.currentRoomIdAtom, null));
    await flush();
    expect(positions()).toEqual([]);
  });

  it("the leader marks the others: one mark per CFI in the first record's colour, never the leader's own; redrawn after an overlay rebuild; gone when the call ends", async () => {
    const me = await inRoom("room-m", { leader: true });
    const put = (userId: string, cfi: string) => control.put("voiceParticipantPositions", { posKey: `room-m-${userId}`, userId, roomId: "room-m", positionCfi: cfi, updatedAt: 1 });
    put("user-a", "epubcfi(/6/4!/4/2)");
    put("user-b", "epubcfi(/6/4!/4/2)");
    put("user-c", "epubcfi(/6/8!/4/2)");
    put(me.id, "epubcfi(/6/10!/4/2)");
    mount(useParticipantCursors);
    await vi.waitFor(() => expect(view.annotations.size).toBe(2));
    expect(Object.fromEntries(view.annotations)).toEqual({ "epubcfi(/6/4!/4/2)": getColorForUser("user-a"), "epubcfi(/6/8!/4/2)": getColorForUser("user-c") });
    act(() => view.rebuildOverlay());
    await flush();
    expect(view.annotations.size).toBe(2);
    const [c] = control.query({ voiceParticipantPositions: { $: { where: { userId: "user-c" } } } }).voiceParticipantPositions;
    act(() => control.remove("voiceParticipantPositions", c.id));
    await vi.waitFor(() => expect([...view.annotations.keys()]).toEqual(["epubcfi(/6/4!/4/2)"]));

    // The call ends: the marks go with it, and an overlay rebuild brings none back.
    act(() => {
      store.set(atoms.currentRoomIdAtom, null);
      store.set(atoms.roomCreatorIdAtom, null);
    });
    await vi.waitFor(() => expect(view.annotations.size).toBe(0));
    act(() => view.rebuildOverlay());
    await flush();
    expect(view.annotations.size).toBe(0);
  });

  it("a follower's focal mark waits for the shared book; then one automatic jump per room", async () => {
    await inRoom("room-f", { leader: false });
    const [room] = rooms();
    control.put("voiceRooms", { id: room.id, focalCfi: "epubcfi(/6/2!/4/2)" });
    mount(useVoiceFocalPoint);
    await vi.waitFor(() => expect(store.get(atoms.leaderFocalCfiAtom)).toBe("epubcfi(/6/2!/4/2)"));
    await flush();
    expect(view.annotations.size).toBe(0);
    expect(view.goTos).toEqual([]);

    act(() => store.set(atoms.isSessionBookOpenedAtom, true));
    await vi.waitFor(() => expect(view.goTos).toEqual(["epubcfi(/6/2!/4/2)"]));
    expect(view.annotations.get("epubcfi(/6/2!/4/2)")).toBe(LEADER_FOCAL_COLOR);

    act(() => control.put("voiceRooms", { id: room.id, focalCfi: "epubcfi(/6/2!/4/8)" }));
    await vi.waitFor(() => expect([...view.annotations.keys()]).toEqual(["epubcfi(/6/2!/4/8)"]));
    expect(view.goTos).toHaveLength(1);

    control.put("voiceRooms", { roomId: "room-g", creatorId: "the-leader", createdAt: 2, active: true, focalCfi: "epubcfi(/6/6!/4/2)" });
    act(() => store.set(atoms.currentRoomIdAtom, "room-g"));
    await vi.waitFor(() => expect(view.goTos).toEqual(["epubcfi(/6/2!/4/2)", "epubcfi(/6/6!/4/2)"]));
  });
});
