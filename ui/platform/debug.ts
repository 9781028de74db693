// The platform's part of the console handle a plain browser page offers (the
// browser tests call commands through it): the tracked command call and its
// failure tracker.
import { invoke } from "./core";
import { commandFailures } from "./failures";

export function platformDebugHandle() {
  return { invoke, commandFailures };
}
