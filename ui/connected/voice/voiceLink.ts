// Voice-room links of the program's own scheme: pelio://voice?roomId=...,
// also written pelio:///voice?... or pelio://anything/voice/...?roomId=...

/** The room id a link names, trimmed, or null. */
export function parseVoiceRoomId(text: string): string | null {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.protocol !== "pelio:") return null;
  const target = url.hostname === "voice" ? "voice" : url.pathname.replace(/^\/+/, "").split("/")[0];
  if (target !== "voice") return null;
  const room = url.searchParams.get("roomId")?.trim();
  return room ? room : null;
}
