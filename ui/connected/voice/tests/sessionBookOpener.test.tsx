// @vitest-environment jsdom
// The follower's shared book opens through the root view's book-open
// operation, once per new copy, and only while following a room.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { Provider, createStore } from "jotai";
import { expect, it } from "vitest";
import { useSessionBookOpener } from "../sessionBookOpener";
import * as atoms from "../atoms";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

it("opens each new copy at the leader's position, under fallbacks for missing details; leaving forgets it", async () => {
  const store = createStore();
  const opened: unknown[][] = [];
  const Probe = () => {
    useSessionBookOpener(async (...args) => void opened.push(args));
    return null;
  };
  const root = createRoot(document.createElement("div"));
  act(() => root.render(<Provider store={store}><Probe /></Provider>));
  const first = new ArrayBuffer(4);
  await act(async () => {
    store.set(atoms.currentUserIdAtom, "me");
    store.set(atoms.roomCreatorIdAtom, "leader");
    store.set(atoms.currentRoomIdAtom, "room-1");
    store.set(atoms.leaderFocalCfiAtom, "epubcfi(/6/4!/4/2)");
    store.set(atoms.sessionBookMetadataAtom, { bookId: "", title: "", author: "", contentKey: "k", storagePath: "" });
    store.set(atoms.sessionBookDataAtom, first);
  });
  expect(opened).toEqual([[first, "session-room-1", "epubcfi(/6/4!/4/2)", { title: "Shared book", author: "Read Together", coverUrl: null }]]);
  expect(store.get(atoms.isSessionBookOpenedAtom)).toBe(true);

  await act(async () => store.set(atoms.leaderFocalCfiAtom, "epubcfi(/6/8!/4/2)"));
  expect(opened).toHaveLength(1);

  // The leader itself never has the book opened for it.
  await act(async () => store.set(atoms.currentUserIdAtom, "leader"));
  expect(store.get(atoms.isSessionBookOpenedAtom)).toBe(false);
  await act(async () => store.set(atoms.currentUserIdAtom, "me"));
  expect(opened).toHaveLength(2);

  await act(async () => store.set(atoms.currentRoomIdAtom, null));
  expect(store.get(atoms.isSessionBookOpenedAtom)).toBe(false);
  act(() => root.unmount());
});
