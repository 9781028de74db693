// A page-side check for overlapping and clipped controls, shared by the
// end-to-end and browser tests: run LAYOUT_PROBLEMS as a script body; it
// returns a list of problems (empty when the layout is sound).
//
// Controls are the visible buttons, links, inputs and selects, and toasts.
// Each must lie inside the viewport horizontally, and vertically unless a
// scrolling container holds it. No two controls may overlap, and none but
// those of a menu or dialog the user opened may cover a line of the open
// book's text, except a control nested in another,
// content scrolling under a fixed or sticky bar (as wide as the viewport or
// as its scroller), and a figure the user drags where they like (cursor:
// grab; the reading companion), all by design; the control such a figure
// passes must stay on top where they meet. A floating control that is no bar
// (a pill, a toast) covers nothing at the scroll position as it stands.
export const LAYOUT_PROBLEMS = `
  const SELECTOR = "button, a[href], input, select, textarea, [role='button'], [data-toast-id]";
  const describe = (el) => {
    const text = (el.getAttribute("aria-label") || el.textContent || "").trim().replace(/\\s+/g, " ").slice(0, 40);
    return el.tagName.toLowerCase() + (el.className && typeof el.className === "string" ? "." + el.className.trim().split(/\\s+/).join(".") : "") + (text ? ' "' + text + '"' : "");
  };
  const hidden = (el) => {
    for (let e = el; e; e = e.parentElement) {
      const s = getComputedStyle(e);
      if (s.display === "none" || s.visibility === "hidden" || Number(s.opacity) === 0) return true;
      if (e.getAttribute("aria-hidden") === "true" && e !== el) return true;
    }
    return false;
  };
  const scroller = (el) => {
    for (let e = el.parentElement; e; e = e.parentElement) {
      const s = getComputedStyle(e);
      if (/(auto|scroll)/.test(s.overflowY) && e.scrollHeight > e.clientHeight) return e;
    }
    return null;
  };
  // The outermost fixed or sticky box that holds the element, or null.
  const pinnedBox = (el) => {
    let box = null;
    for (let e = el; e; e = e.parentElement) {
      const p = getComputedStyle(e).position;
      if (p === "fixed" || p === "sticky") box = e;
    }
    return box;
  };
  const W = innerWidth, H = innerHeight;
  // A bar spans the viewport, or the scroller it sits in, from side to side
  // (or from top to bottom, for a bar at the side).
  const isBar = (box, scroll) => {
    if (!box) return false;
    const r = box.getBoundingClientRect();
    const s = scroll ? scroll.getBoundingClientRect() : { width: W, height: H };
    return r.width >= 0.9 * Math.min(W, s.width) || r.height >= 0.9 * Math.min(H, s.height);
  };
  // The open book's lines as the window shows them: each text line of the
  // loaded sections, in window coordinates, cut to the view's box; none
  // while a sheet hides most of the book (it hides the lines, it does not
  // cover them).
  const bookLines = () => {
    const view = document.querySelector("foliate-view");
    if (!view || !view.renderer || typeof view.renderer.getContents !== "function") return [];
    const clip = view.getBoundingClientRect();
    // A sheet over the whole book (the narrow contents) hides it: nothing to cover then.
    let shown = 0;
    for (let i = 1; i < 8; i++) {
      for (let j = 1; j < 8; j++) {
        const el = document.elementFromPoint(clip.left + (i / 8) * clip.width, clip.top + (j / 8) * clip.height);
        if (el === view || (el && view.contains(el))) shown++;
      }
    }
    if (shown < 12) return [];
    const lines = [];
    for (const { doc } of view.renderer.getContents()) {
      const frame = doc?.defaultView?.frameElement;
      if (!frame) continue;
      const at = frame.getBoundingClientRect();
      const walker = doc.createTreeWalker(doc.body ?? doc.documentElement, NodeFilter.SHOW_TEXT);
      const range = doc.createRange();
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        if (!node.data.trim()) continue;
        range.selectNodeContents(node);
        for (const r of range.getClientRects()) {
          const left = Math.max(clip.left, at.left + r.left), right = Math.min(clip.right, at.left + r.right);
          const top = Math.max(clip.top, at.top + r.top), bottom = Math.min(clip.bottom, at.top + r.bottom);
          if (right - left > 1 && bottom - top > 1) lines.push({ left, right, top, bottom });
        }
      }
    }
    return lines;
  };
  const controls = [...document.querySelectorAll(SELECTOR)]
    .map((el) => ({ el, r: el.getBoundingClientRect() }))
    .filter(({ el, r }) => r.width > 0 && r.height > 0 && !hidden(el));
  const problems = [];
  for (const c of controls) {
    c.scroll = scroller(c.el);
    // The part its scroller shows: what lies past the scroller's edge is clipped, not covered.
    const s = c.scroll ? c.scroll.getBoundingClientRect() : null;
    c.v = s ? { left: Math.max(c.r.left, s.left), right: Math.min(c.r.right, s.right), top: Math.max(c.r.top, s.top), bottom: Math.min(c.r.bottom, s.bottom) } : c.r;
    c.box = pinnedBox(c.el);
    c.pinned = !!c.box;
    c.bar = isBar(c.box, c.scroll);
    c.dragged = getComputedStyle(c.el).cursor === "grab";
    if (c.r.left < -1 || c.r.right > W + 1) problems.push("clipped sideways: " + describe(c.el) + " " + Math.round(c.r.left) + ".." + Math.round(c.r.right) + " of " + W);
    if (!c.scroll && (c.r.top < -1 || c.r.bottom > H + 1)) problems.push("clipped vertically: " + describe(c.el) + " " + Math.round(c.r.top) + ".." + Math.round(c.r.bottom) + " of " + H);
  }
  for (let i = 0; i < controls.length; i++) {
    for (let j = i + 1; j < controls.length; j++) {
      const a = controls[i], b = controls[j];
      if (a.el.contains(b.el) || b.el.contains(a.el)) continue;
      if (a.pinned !== b.pinned && (a.scroll || b.scroll) && (a.bar || b.bar)) continue;
      const w = Math.min(a.v.right, b.v.right) - Math.max(a.v.left, b.v.left);
      const h = Math.min(a.v.bottom, b.v.bottom) - Math.max(a.v.top, b.v.top);
      if (w <= 1 || h <= 1) continue;
      if (a.dragged && b.dragged) continue;
      if (a.dragged || b.dragged) {
        const [figure, control] = a.dragged ? [a, b] : [b, a];
        const x = Math.max(a.v.left, b.v.left) + w / 2, y = Math.max(a.v.top, b.v.top) + h / 2;
        const top = document.elementFromPoint(x, y);
        if (!top || !control.el.contains(top)) problems.push("covered: " + describe(control.el) + " under " + describe(figure.el));
        continue;
      }
      problems.push("overlap: " + describe(a.el) + " and " + describe(b.el));
    }
  }
  const lines = bookLines();
  for (const c of controls) {
    // A figure the user drags, and the controls of a menu or dialog the user opened over the page.
    if (c.dragged || c.el.closest("[role='dialog'], [role='menu'], [role='listbox']")) continue;
    const covered = lines.filter((l) => Math.min(c.v.right, l.right) - Math.max(c.v.left, l.left) > 1 && Math.min(c.v.bottom, l.bottom) - Math.max(c.v.top, l.top) > 1);
    if (covered.length) problems.push("covers the book's text: " + describe(c.el) + " over " + covered.length + " line box(es) from x " + Math.round(Math.min(...covered.map((l) => l.left))) + " to " + Math.round(Math.max(...covered.map((l) => l.right))));
  }
  return { problems, controls: controls.length, bookLines: lines.length, width: W, height: H };
`;
