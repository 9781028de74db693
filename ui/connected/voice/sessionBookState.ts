// The follower's copy of the room's shared book in the atom store: staged for
// the keep prompt when the call ends, and cleared with the room so that the
// next room never reopens it.
import type { createStore } from "jotai";
import {
  isSessionBookLoadingAtom,
  leaderFocalCfiAtom,
  pendingSessionBookAtom,
  sessionBookDataAtom,
  sessionBookMetadataAtom,
  sessionBookSourceAtom,
  showSessionBookPromptAtom,
} from "./atoms";

type Store = ReturnType<typeof createStore>;

// Bumped whenever the session book is cleared: a fetch begun before carries
// an older number and its result is dropped.
let generation = 0;

export function sessionBookGeneration(): number {
  return generation;
}

/** Empties the session book's bytes, metadata and source; fetches under way are then ignored. */
export function clearSessionBook(store: Store): void {
  generation++;
  store.set(sessionBookDataAtom, null);
  store.set(sessionBookMetadataAtom, null);
  store.set(sessionBookSourceAtom, null);
  store.set(isSessionBookLoadingAtom, false);
}

/** A downloaded copy is offered for keeping; then the session book is cleared. */
export function handleSessionEnd(store: Store): void {
  const metadata = store.get(sessionBookMetadataAtom);
  const data = store.get(sessionBookDataAtom);
  if (store.get(sessionBookSourceAtom) === "downloaded" && metadata && data) {
    store.set(pendingSessionBookAtom, { metadata, data });
    store.set(showSessionBookPromptAtom, true);
  }
  clearSessionBook(store);
}

/** The end of a call: the book may be kept, the leader's position is forgotten. */
export function endSessionBook(store: Store): void {
  handleSessionEnd(store);
  store.set(leaderFocalCfiAtom, null);
}
