import { expect, test } from "vitest";
import { pcm16ToWav } from "./audioQueue";

test("pcm16ToWav writes a 44-byte PCM header and the samples little endian", () => {
  const wav = pcm16ToWav(Int16Array.from([1, -1, 256]), 24000);
  const view = new DataView(wav.buffer);
  const text = (o: number) => String.fromCharCode(...wav.slice(o, o + 4));
  expect(wav.length).toBe(50);
  expect([text(0), view.getUint32(4, true), text(8), text(12), view.getUint32(16, true)]).toEqual(["RIFF", 42, "WAVE", "fmt ", 16]);
  expect([view.getUint16(20, true), view.getUint16(22, true), view.getUint32(24, true), view.getUint32(28, true)]).toEqual([1, 1, 24000, 48000]);
  expect([view.getUint16(32, true), view.getUint16(34, true), text(36), view.getUint32(40, true)]).toEqual([2, 16, "data", 6]);
  expect([...wav.slice(44)]).toEqual([1, 0, 0xff, 0xff, 0, 1]);
});
