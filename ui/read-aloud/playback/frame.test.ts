import { describe, expect, test } from "vitest";
import { parseRenderedSentence, readU32, writeRenderedSentenceFrame } from "./frame";

const header = (version: number, rate: number, count: number) => [version, 1, 0, 0, 0, 0, 0, 0, 0, rate & 0xff, (rate >> 8) & 0xff, 0, 0, count, 0, 0, 0];

describe("parseRenderedSentence", () => {
  test("reads a version-2 frame, cache flag included", () => {
    const frame = writeRenderedSentenceFrame(Int16Array.from([1, -2, 32767]), 24000, true);
    expect([...frame.slice(0, 18)]).toEqual([2, 1, 0, 0, 0, 0, 0, 0, 0, 0xc0, 0x5d, 0, 0, 3, 0, 0, 0, 1]);
    expect(frame.length).toBe(24);
    const got = parseRenderedSentence(frame.buffer as ArrayBuffer, "Hi.", 7, 4);
    expect(got).toEqual({ requestId: 7, sentenceIndex: 4, sampleRate: 24000, samples: Int16Array.from([1, -2, 32767]), text: "Hi.", cacheHit: true });
  });

  test("reads a version-1 frame with a 17-byte header and no cache flag", () => {
    const bytes = Uint8Array.from([...header(1, 16000, 2), 0x00, 0x80, 0xff, 0x7f]);
    const got = parseRenderedSentence(bytes, "x", 1, 0);
    expect(got.samples).toEqual(Int16Array.from([-32768, 32767]));
    expect(got.sampleRate).toBe(16000);
    expect("cacheHit" in got).toBe(false);
  });

  test("reads from a view into a larger buffer", () => {
    const frame = writeRenderedSentenceFrame(Int16Array.from([5, 6]), 8000, false);
    const padded = new Uint8Array(frame.length + 3);
    padded.set(frame, 3);
    expect(parseRenderedSentence(padded.subarray(3), "", 1, 0).samples).toEqual(Int16Array.from([5, 6]));
  });

  const good = writeRenderedSentenceFrame(Int16Array.from([1, 2]), 24000, false);
  test.each([
    ["16 bytes", good.slice(0, 16), "Invalid rendered TTS sentence"],
    ["version 3", Uint8Array.from([3, ...good.slice(1)]), "Invalid rendered TTS sentence"],
    ["count 0", Uint8Array.from([...header(2, 24000, 0), 0]), "Truncated rendered TTS sentence"],
    ["one byte too many", Uint8Array.from([...good, 0]), "Truncated rendered TTS sentence"],
    ["one byte short", good.slice(0, good.length - 1), "Truncated rendered TTS sentence"],
    ["cache byte 2", Uint8Array.from([...good.slice(0, 17), 2, ...good.slice(18)]), "Truncated rendered TTS sentence"],
    ["two channels", Uint8Array.from([2, 2, ...good.slice(2)]), "Truncated rendered TTS sentence"],
    ["reserved not 0", Uint8Array.from([...good.slice(0, 5), 1, ...good.slice(6)]), "Truncated rendered TTS sentence"],
  ])("rejects %s", (_name, bytes, message) => {
    expect(() => parseRenderedSentence(bytes, "", 1, 0)).toThrow(message);
  });

  test("readU32 is little endian and unsigned", () => {
    expect(readU32(Uint8Array.from([0xff, 0xff, 0xff, 0xff]), 0)).toBe(0xffffffff);
    expect(readU32(Uint8Array.from([0, 0xc0, 0x5d, 0, 0]), 1)).toBe(24000);
  });
});
