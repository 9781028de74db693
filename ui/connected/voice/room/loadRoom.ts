// Loads the room component on first use, so the voice service's libraries
// stay out of the page until a call needs them.
import type { VoiceRoomComponent } from "./seam";

// The test doubles' build flag: true only in test builds of the page.
declare const __PELIO_TEST_DOUBLES__: boolean;

let loading: Promise<VoiceRoomComponent> | null = null;

const wantsScriptedRoom = () => (globalThis as { __pelioVoiceRoomDouble?: unknown }).__pelioVoiceRoomDouble === true;

export function loadVoiceRoom(): Promise<VoiceRoomComponent> {
  loading ??= (
    // A release build drops the first branch: the condition is false there.
    typeof __PELIO_TEST_DOUBLES__ !== "undefined" && __PELIO_TEST_DOUBLES__ && wantsScriptedRoom()
      ? import("../../testing/scriptedRoom").then((m) => {
          (globalThis as { __pelioVoiceRoom?: unknown }).__pelioVoiceRoom = m.scriptedRoom;
          return m.default;
        })
      : import("./liveKitRoom").then((m) => m.default)
  ).catch((error: unknown) => {
    loading = null;
    throw error;
  });
  return loading;
}
