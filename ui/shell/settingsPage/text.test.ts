import { describe, expect, it } from "vitest";
import { companionWord, formatList, placePopover, previewStatus, themeWord, voiceWord } from "./text";

describe("settings words", () => {
  it.each([
    [[], ""],
    [["Kitten"], "Kitten"],
    [["Kitten", "Supertonic"], "Kitten and Supertonic"],
    [["Kitten", "Supertonic", "Tavlin"], "Kitten, Supertonic and Tavlin"],
  ])("formatList(%j) = %j", (words, text) => expect(formatList(words)).toBe(text));

  it("names the device and the voice", () => {
    expect(voiceWord(true, "phone", "Jasper")).toBe("my phone's voice");
    expect(voiceWord(false, "computer", "Jasper")).toBe("Jasper's voice");
    expect(voiceWord(false, "computer", undefined)).toBe("Pelio's voice");
    expect(themeWord("system", "computer")).toBe("like my computer");
    expect(themeWord("light", "computer")).toBe("light");
    expect(companionWord(false, "dog")).toBe("No one");
    expect(companionWord(true, "dog")).toBe("A dog");
  });

  it("describes what is previewed", () => {
    expect(previewStatus("background", { name: "Forest" }, "computer")).toBe("Previewing Forest");
    expect(previewStatus("background", null, "computer")).toBe("Previewing no background");
    expect(previewStatus("theme", "system", "phone")).toBe("Previewing your phone's theme");
    expect(previewStatus("theme", "dark", "phone")).toBe("Previewing dark theme");
    expect(previewStatus("companion", null, "phone")).toBe("Previewing no companion");
    expect(previewStatus("companion", "cat", "phone")).toBe("Previewing the cat");
    expect(previewStatus("highlight", false, "phone")).toBe("Previewing plain text");
  });
});

describe("placePopover", () => {
  const base = { anchorLeft: 300, windowWidth: 1000, windowHeight: 800, previewLeft: null, width: 400 };
  it("opens above a paragraph with 200 px below and 400 px above", () => {
    // bottom 568 leaves 800 - 568 - 32 = 200 below; top 400 above.
    expect(placePopover({ ...base, paragraph: { top: 400, bottom: 568 } })).toEqual({ left: 276, width: 400, bottom: 414, maxHeight: 368 });
  });
  it("opens below when the room below suffices", () => {
    expect(placePopover({ ...base, paragraph: { top: 100, bottom: 160 } })).toEqual({ left: 276, width: 400, top: 174, maxHeight: 608 });
  });
  it("stays left of the preview panel and inside the window edge", () => {
    expect(placePopover({ ...base, anchorLeft: 900, previewLeft: 700, paragraph: { top: 100, bottom: 160 } }).left).toBe(276);
    expect(placePopover({ ...base, anchorLeft: 10, paragraph: { top: 100, bottom: 160 } }).left).toBe(16);
  });
});
