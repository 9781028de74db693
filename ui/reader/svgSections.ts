// A book may make an SVG document one of its pages (a title page drawn in
// SVG). foliate-js lays out every page as an HTML document with a body, and
// an SVG page would leave the book opening for ever; such a page is handed
// to the view as an XHTML page that holds the drawing, filling the page.
//
//   wrapSvgSections(book);   // before the view opens the book
//
// An SVG that a chapter shows as a picture is left as it is.

interface TransformDetail {
  readonly name: string;
  data: unknown;
  type: unknown;
}

interface BookWithSections {
  sections: unknown[];
  transformTarget?: EventTarget;
}

const SVG_TYPE = "image/svg+xml";

/** The XHTML page that shows `svg` (an SVG document's text) across the whole page. */
export function svgPage(svg: string): string {
  // The drawing goes inside the body: without its XML declaration and document type.
  const drawing = svg.replace(/^\uFEFF?\s*(<\?xml[\s\S]*?\?>\s*)?(<!DOCTYPE[^>]*>\s*)?/i, "");
  return `<?xml version="1.0" encoding="UTF-8"?>
<html xmlns="http://www.w3.org/1999/xhtml"><head><title></title>
<style>html, body { margin: 0; padding: 0; height: 100%; } body > svg { display: block; width: 100%; height: 100%; }</style>
</head><body>${drawing}</body></html>`;
}

export function wrapSvgSections(book: BookWithSections): void {
  const target = book.transformTarget;
  if (!target) return;
  const pages = new Set(book.sections.map((s) => (s as { id?: unknown }).id).filter((id): id is string => typeof id === "string"));
  target.addEventListener("data", (event) => {
    const detail = (event as CustomEvent<TransformDetail>).detail;
    if (detail.type !== SVG_TYPE || !pages.has(detail.name)) return;
    const data = Promise.resolve(detail.data);
    detail.data = data.then((text) => (typeof text === "string" ? svgPage(text) : text));
    detail.type = data.then((text) => (typeof text === "string" ? "application/xhtml+xml" : SVG_TYPE));
  });
}
