// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { bookDocumentPolicy, fontServiceOrigins, guardBookDocuments, withBookPolicy } from "./bookPolicy";

const POLICY = bookDocumentPolicy();
const HTML_NS = "http://www.w3.org/1999/xhtml";
const XHTML = (inner: string) => `<?xml version="1.0"?><html xmlns="${HTML_NS}">${inner}</html>`;

function parsed(result: { data: string; type: string }) {
  const kind = result.type.split(";")[0] as DOMParserSupportedType;
  return new DOMParser().parseFromString(result.data, kind === "application/xhtml+xml" || kind === "text/html" || kind === "image/svg+xml" ? kind : "application/xml");
}

// The policy must come before anything that can load: the root's first
// element is an XHTML head whose first element is the policy.
function policyFirst(doc: Document): boolean {
  const head = doc.documentElement.firstElementChild;
  const meta = head?.firstElementChild;
  return (
    head?.namespaceURI === HTML_NS &&
    head.localName === "head" &&
    meta?.localName === "meta" &&
    meta.getAttribute("http-equiv") === "Content-Security-Policy" &&
    meta.getAttribute("content") === POLICY
  );
}

describe("the policy of a book's documents", () => {
  it("admits the book's own blob: and data: resources and the program's fonts, nothing remote", () => {
    expect(POLICY).toBe(
      "default-src 'none'; img-src blob: data:; media-src blob: data:; style-src 'unsafe-inline' blob: data:; font-src 'self' blob: data:; frame-src blob:; form-action 'none'",
    );
    expect(bookDocumentPolicy(fontServiceOrigins("https://fonts.example.com/"))).toContain("font-src 'self' blob: data: https://fonts.example.com;");
    expect(fontServiceOrigins("")).toEqual([]);
    expect(fontServiceOrigins("javascript:alert(1)")).toEqual([]);
  });

  const REMOTE = `<img src="https://tracker.example/p.png"/>`;
  it.each([
    ["XHTML with a head", XHTML(`<head><title>t</title></head><body>${REMOTE}</body>`), "application/xhtml+xml"],
    ["XHTML without a head", XHTML(`<body>${REMOTE}</body>`), "application/xhtml+xml"],
    ["XHTML with its head after the body", XHTML(`<body>${REMOTE}</body><head><title>t</title></head>`), "application/xhtml+xml"],
    ["HTML with a parameter in its type", `<p>${REMOTE}</p>`, "text/html; charset=utf-8"],
    ["SVG", `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 20"><image href="https://tracker.example/p.png"/></svg>`, "image/svg+xml"],
    ["other XML with XHTML inside", `<doc><img xmlns="${HTML_NS}" src="https://tracker.example/p.png"/></doc>`, "application/xml"],
  ])("%s gets the policy before its content", (_, text, type) => {
    const result = withBookPolicy(text, type, POLICY);
    expect(result.type).toBe(type);
    const doc = parsed(result);
    expect(policyFirst(doc)).toBe(true);
    expect(result.data).toContain("tracker.example");  // the content stays; the policy keeps it from loading
  });

  it("keeps an SVG page's root and size", () => {
    const doc = parsed(withBookPolicy(`<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 20"><rect/></svg>`, "image/svg+xml", POLICY));
    expect(doc.documentElement.localName).toBe("svg");
    expect(doc.documentElement.getAttribute("viewBox")).toBe("0 0 10 20");
  });

  it("makes a document that does not parse an empty page under the policy", () => {
    const result = withBookPolicy(`<svg xmlns="http://www.w3.org/2000/svg">${REMOTE}<unclosed></svg>`, "image/svg+xml", POLICY);
    expect(result.type).toBe("text/html");
    expect(result.data).not.toContain("tracker.example");
    expect(policyFirst(parsed(result))).toBe(true);
  });

  it("drops links that only open a connection ahead, which the policy does not govern", () => {
    const head = `<head><link rel="Preconnect" href="https://t.example"/><link rel="dns-prefetch stylesheet" href="https://t.example"/><link rel="stylesheet" href="own.css"/></head>`;
    for (const [text, type] of [
      [XHTML(`${head}<body/>`), "application/xhtml+xml"],
      [`<svg xmlns="http://www.w3.org/2000/svg"><link xmlns="${HTML_NS}" rel="preconnect" href="https://t.example"/></svg>`, "image/svg+xml"],
    ]) {
      const doc = parsed(withBookPolicy(text, type, POLICY));
      expect([...doc.getElementsByTagNameNS(HTML_NS, "link")].map((l) => l.getAttribute("href"))).toEqual(type === "image/svg+xml" ? [] : ["own.css"]);
    }
  });

  it("leaves style sheets, images and fonts as they are", () => {
    expect(withBookPolicy("p { color: red }", "text/css", POLICY)).toEqual({ data: "p { color: red }", type: "text/css" });
  });
});

describe("guardBookDocuments", () => {
  // jsdom's Blob has no text(); the web view's has.
  Blob.prototype.text ??= function (this: Blob) {
    return new Promise<string>((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(String(reader.result));
      reader.readAsText(this);
    });
  };

  async function load(target: EventTarget, data: unknown, type: string) {
    const detail = { data, type };
    target.dispatchEvent(new CustomEvent("data", { detail }));
    return { data: await detail.data, type: await detail.type };
  }

  it("guards the documents foliate-js loads, also those it did not parse itself, and nothing else", async () => {
    const book = { transformTarget: new EventTarget() };
    guardBookDocuments(book, POLICY);
    const replaced = await load(book.transformTarget, XHTML("<head/><body/>"), "application/xhtml+xml");
    expect(policyFirst(parsed(replaced as { data: string; type: string }))).toBe(true);
    // A media type foliate-js does not recognise arrives as the raw blob.
    const raw = await load(book.transformTarget, Promise.resolve(new Blob([XHTML("<body/>")])), "application/xhtml+xml; charset=utf-8");
    expect(policyFirst(parsed(raw as { data: string; type: string }))).toBe(true);
    const image = new Blob([new Uint8Array([137, 80, 78, 71])]);
    expect(await load(book.transformTarget, Promise.resolve(image), "image/png")).toEqual({ data: image, type: "image/png" });
  });

  it("lets a failed load fail as before", async () => {
    const book = { transformTarget: new EventTarget() };
    guardBookDocuments(book, POLICY);
    const detail = { data: Promise.reject(new Error("no such entry")) as unknown, type: "application/xhtml+xml" as unknown };
    book.transformTarget.dispatchEvent(new CustomEvent("data", { detail }));
    await expect(detail.data).rejects.toThrow("no such entry");
    await expect(detail.type).resolves.toBe("text/plain");
  });

  it("refuses a book it cannot guard", () => {
    expect(() => guardBookDocuments({})).toThrow();
  });
});
