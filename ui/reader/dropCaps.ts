// Android's web view draws floated drop caps badly in paginated columns; the
// reader shows them inline there.
const BLOCKS = "p, div, li, blockquote, h1, h2, h3, h4, h5, h6";
const STYLE_ID = "pelio-flat-drop-caps";
const FLAT_RULES = ["float: none", "font-size: inherit", "line-height: inherit", "margin: 0", "padding: 0", "vertical-align: baseline", "initial-letter: normal"]
  .map((r) => `${r} !important;`)
  .join(" ");

function firstMeaningfulChild(el: Element): ChildNode | null {
  for (const node of el.childNodes) {
    if (node.nodeType === Node.ELEMENT_NODE) return node;
    if (node.nodeType === Node.TEXT_NODE && (node.textContent ?? "").trim() !== "") return node;
  }
  return null;
}

/** Flattens floated first letters and short floated drop-cap elements; gives how many. */
export function flattenDropCaps(doc: Document): number {
  const win = doc.defaultView;
  if (!win) return 0;
  let count = 0;
  for (const block of doc.querySelectorAll(BLOCKS)) {
    if (win.getComputedStyle(block, "::first-letter").float !== "none") {
      block.classList.add("pelio-flat-first-letter");
      count++;
    }
    let current: Element = block;
    for (let depth = 0; depth < 3; depth++) {
      const child = firstMeaningfulChild(current);
      if (!child || child.nodeType !== Node.ELEMENT_NODE) break;
      const el = child as Element;
      const text = (el.textContent ?? "").trim();
      if (text === "") break;
      if (text.length <= 3 && win.getComputedStyle(el).float !== "none") {
        el.classList.add("pelio-flat-drop-cap");
        count++;
        break;
      }
      current = el;
    }
  }
  if (count > 0 && !doc.getElementById(STYLE_ID)) {
    const style = doc.createElement("style");
    style.id = STYLE_ID;
    style.textContent = `.pelio-flat-drop-cap, .pelio-flat-first-letter::first-letter { ${FLAT_RULES} }`;
    (doc.head ?? doc.documentElement).append(style);
  }
  return count;
}
