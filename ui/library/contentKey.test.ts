import { describe, expect, test } from "vitest";
import { generateContentKey, normalizeAuthor, normalizeMetadataText, toBytes, toExactArrayBuffer } from "./contentKey";

describe("generateContentKey", () => {
  const ramp = Uint8Array.from({ length: 2500 }, (_, i) => i % 256);

  test.each([
    ["empty", new Uint8Array(0), "df3f619804a92fdb4057192dc43dd748ea778adc52bc498ce80524c014b81119"],
    ["abc", new TextEncoder().encode("abc"), "f669c9bba69ba781687248b74c49e136a00deb848c6a602bf96f32f9688d2a3b"],
    ["2,500-byte ramp", ramp, "8d84ac0119b8767e061c1fa8055e9beb345a7463c169efca82c1dd9807014eee"],
  ])("%s", async (_name, bytes, key) => {
    expect(await generateContentKey(bytes)).toBe(key);
  });

  test("a change in the middle of a long book keeps the key; a change at the edges does not", async () => {
    const middle = ramp.slice();
    middle[1200] ^= 0xff;
    expect(await generateContentKey(middle)).toBe(await generateContentKey(ramp));
    const edge = ramp.slice();
    edge[2499] ^= 0xff;
    expect(await generateContentKey(edge)).not.toBe(await generateContentKey(ramp));
  });

  test("a view into a larger buffer hashes only its own bytes", async () => {
    const big = new Uint8Array(4000);
    big.set(new TextEncoder().encode("abc"), 100);
    expect(await generateContentKey(big.subarray(100, 103))).toBe("f669c9bba69ba781687248b74c49e136a00deb848c6a602bf96f32f9688d2a3b");
  });
});

describe("normalizeMetadataText", () => {
  test.each<[string, unknown, string | undefined]>([
    ["white space runs collapse", "  urn:uuid:1234\n\t  abcd  ", "urn:uuid:1234 abcd"],
    ["blank is absent", " \n ", undefined],
    ["null is absent", null, undefined],
    ["numbers become text", 1984, "1984"],
    ["lists join without empty or repeated values", ["a", "", " a ", "b", null, "b"], "a, b"],
    ["empty list is absent", ["", "  "], undefined],
    ["text keys first", { role: "aut", name: "Ann", value: "x" }, "Ann"],
    ["preferred languages before others", { fr: "Le Titre", en: "The Title" }, "The Title"],
    ["other keys in order, structural keys skipped", { scheme: "isbn", fr: "Titre" }, "Titre"],
    ["only structural keys is absent", { role: "aut", code: "x" }, undefined],
  ])("%s", (_name, value, expected) => {
    expect(normalizeMetadataText(value)).toBe(expected);
  });

  test("authors use each contributor's name, else its sort name", () => {
    expect(normalizeAuthor([{ name: "Ada  Fixture", role: ["aut"] }, { name: "", sortAs: "Example, Ben" }, "Ada Fixture"])).toBe("Ada Fixture, Example, Ben");
    expect(normalizeAuthor({ name: { en: "Zoë" } })).toBe("Zoë");
    expect(normalizeAuthor(undefined)).toBeUndefined();
  });
});

test("byte conversions keep exactly the bytes meant", () => {
  const big = Uint8Array.from([9, 1, 2, 3, 9]);
  expect([...new Uint8Array(toExactArrayBuffer(big.subarray(1, 4)))]).toEqual([1, 2, 3]);
  expect([...toBytes([0, 255, 7])]).toEqual([0, 255, 7]);
  expect(toBytes(big.buffer).length).toBe(5);
});
