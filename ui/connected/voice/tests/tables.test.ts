import { describe, expect, it } from "vitest";
import { parseVoiceRoomId } from "../voiceLink";
import { getColorForUser } from "../../presence/colors";
import { getAvatarColor, getInitials } from "../avatars";
import { sessionBookFileName } from "../sessionBookFiles";

describe("voice links", () => {
  it.each([
    ["host form", "pelio://voice?roomId=r1", "r1"],
    ["empty host, path form", "pelio:///voice?roomId=r2", "r2"],
    ["another host, path form", "pelio://anything/voice?roomId=r3", "r3"],
    ["extra path after the target", "pelio://voice/join/now?roomId=r4", "r4"],
    ["room id trimmed", "pelio://voice?roomId=%20r5%20", "r5"],
    ["blank room id", "pelio://voice?roomId=%20%20", null],
    ["no room id", "pelio://voice", null],
    ["the oauth target", "pelio://oauth?roomId=r1", null],
    ["another scheme", "https://voice?roomId=r1", null],
    ["not a link", "voice?roomId=r1", null],
  ])("%s", (_case, url, room) => expect(parseVoiceRoomId(url)).toBe(room));
});

describe("participant colours and initials", () => {
  it.each([
    ["alice", "bg-blue-500", "rgb(239, 68, 68)"],
    ["bob", "bg-green-500", "rgb(236, 72, 153)"],
    ["3f2a9c1e-7b4d-4e8a-9c2f-1a2b3c4d5e6f", "bg-pink-500", "rgb(34, 197, 94)"],
  ])("%s", (id, avatar, mark) => {
    expect(getAvatarColor(id)).toBe(avatar);
    expect(getColorForUser(id)).toBe(mark);
  });

  it.each([
    ["ada king lovelace", "AK"],
    ["bob", "B"],
    ["ada  king", "AK"],
    ["", ""],
  ])("initials of %j", (name, initials) => expect(getInitials(name)).toBe(initials));
});

describe("shared-book file names", () => {
  it.each([
    ["a/b:c", "a_b_c.epub"],
    ["room-1_x", "room-1_x.epub"],
    ["../../etc/passwd", "______etc_passwd.epub"],
    ["räum é", "r_um__.epub"],
  ])("%s", (room, name) => expect(sessionBookFileName(room)).toBe(name));
});
