// @vitest-environment jsdom
import { describe, expect, test } from "vitest";
import { wrapSvgSections } from "./svgSections";

const SVG = '<?xml version="1.0"?>\n<svg xmlns="http://www.w3.org/2000/svg" width="600" height="900"><text>Title</text></svg>';

async function transformed(name: string, data: unknown, type: string) {
  const transformTarget = new EventTarget();
  wrapSvgSections({ sections: [{ id: "OEBPS/title.svg" }, { id: "OEBPS/ch1.xhtml" }], transformTarget });
  const detail = { data, type };
  Object.defineProperty(detail, "name", { value: name });
  transformTarget.dispatchEvent(new CustomEvent("data", { detail }));
  return { data: await detail.data, type: await detail.type };
}

describe("SVG pages of a book", () => {
  test("an SVG page becomes an XHTML page holding the drawing", async () => {
    const page = await transformed("OEBPS/title.svg", Promise.resolve(SVG), "image/svg+xml");
    expect(page.type).toBe("application/xhtml+xml");
    const doc = new DOMParser().parseFromString(page.data as string, "application/xhtml+xml");
    expect(doc.querySelector("parsererror")).toBeNull();
    expect(doc.body.firstElementChild?.localName).toBe("svg");
    expect(doc.body.textContent).toBe("Title");
  });

  test.each([
    ["a picture a chapter shows", "OEBPS/picture.svg", SVG, "image/svg+xml"],
    ["an XHTML page", "OEBPS/ch1.xhtml", "<html/>", "application/xhtml+xml"],
  ])("%s is left as it is", async (_, name, data, type) => {
    expect(await transformed(name, data, type)).toEqual({ data, type });
  });
});
