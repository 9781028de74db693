// Voice-room links of the program's own scheme: pelio://voice?roomId=...,
// also written pelio:///voice?... or pelio://anything/voice/...?roomId=...

import { appLinkQuery } from "../appLink";

/** The room id a link names, trimmed, or null. */
export function parseVoiceRoomId(text: string): string | null {
  const room = appLinkQuery(text, "voice")?.get("roomId")?.trim();
  return room ? room : null;
}
