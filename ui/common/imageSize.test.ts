import { describe, expect, test } from "vitest";
// @ts-ignore -- the fixture builders are plain JavaScript
import { solidPng } from "../../tools/fixtures/epub.mjs";
// @ts-ignore -- the fixture builders are plain JavaScript
import { declaredImage } from "../../tools/fixtures/hostile-epub.mjs";
import { rasterImageSize, svgImageSize } from "./imageSize";

const bytes = (...parts: (number[] | string)[]) =>
  new Uint8Array(parts.flatMap((p) => (typeof p === "string" ? [...p].map((c) => c.charCodeAt(0)) : p)));
const le16 = (n: number) => [n & 255, n >> 8];

describe("rasterImageSize", () => {
  test.each([
    ["PNG", "png"],
    ["JPEG", "jpeg"],
    ["GIF", "gif"],
    ["WebP (lossy)", "webp"],
    ["WebP (lossless)", "webp-lossless"],
    ["WebP (extended)", "webp-extended"],
    ["BMP", "bmp"],
  ])("reads what a %s header declares", (_, format) => {
    const image = declaredImage(format, 12345, 9876) as Uint8Array;
    expect(rasterImageSize(image)).toEqual({ width: 12345, height: 9876 });
  });

  test("a real PNG, and a JPEG whose frame comes after large application segments", () => {
    expect(rasterImageSize(solidPng(60, 90, [1, 2, 3]))).toEqual({ width: 60, height: 90 });
    const app = (marker: number, n: number) => [0xff, marker, (n + 2) >> 8, (n + 2) & 255, ...new Array(n).fill(0)];
    const jpeg = bytes([0xff, 0xd8], app(0xe1, 60_000), app(0xe2, 60_000), [0xff, 0xff], app(0xdb, 10), [0xff, 0xc2, 0, 11, 8, 0x01, 0x00, 0x02, 0x00, 3]);
    expect(rasterImageSize(jpeg)).toEqual({ width: 512, height: 256 });
  });

  test("a GIF frame larger than its logical screen counts", () => {
    const gif = bytes("GIF89a", le16(10), le16(10), [0, 0, 0], [0x21, 0xf9, 4, 0, 0, 0, 0, 0], [0x2c], le16(5), le16(5), le16(30_000), le16(20_000), [0, 2, 1, 0, 0], [0x3b]);
    expect(rasterImageSize(gif)).toEqual({ width: 30_005, height: 20_005 });
  });

  test.each([
    ["text", bytes("hello")],
    ["a PNG signature alone", bytes([0x89], "PNG\r\n\x1a\n")],
    ["a JPEG cut before its frame", bytes([0xff, 0xd8, 0xff, 0xe0, 0, 16, 1, 2])],
    ["an AVIF (read by the decoder itself)", bytes([0, 0, 0, 24], "ftypavif")],
  ])("%s: no size", (_, image) => {
    expect(rasterImageSize(image)).toBeNull();
  });
});

describe("svgImageSize", () => {
  test.each([
    ['width="600" height="800"', { width: 600, height: 800 }],
    ['width="6in" height="8in"', { width: 576, height: 768 }],
    ["width='100000px' viewBox='0 0 10 20'", { width: 100_000, height: 200_000 }],
    ['height="2in" viewBox="0,0,1,2"', { width: 96, height: 192 }],
    ['width="100000"', { width: 100_000, height: 150 }],
    ['stroke-width="100000" viewBox="0 0 100000 100000"', null],
    ['width="100%" height="100%" viewBox="0 0 100000 100000"', null],
    ['width="auto"', null],
  ])("%s", (attributes, size) => {
    expect(svgImageSize(` ${attributes}`)).toEqual(size);
  });
});
