// A page-side check for overlapping and clipped controls, shared by the
// end-to-end and browser tests: run LAYOUT_PROBLEMS as a script body; it
// returns a list of problems (empty when the layout is sound).
//
// Controls are the visible buttons, links, inputs and selects. Each must lie
// inside the viewport horizontally, and vertically unless a scrolling
// container holds it. No two controls may overlap, except a control nested in
// another, content scrolling under a fixed or sticky bar, and a figure the
// user drags where they like (cursor: grab; the reading companion), all by
// design; the control such a figure passes must stay on top where they meet.
export const LAYOUT_PROBLEMS = `
  const SELECTOR = "button, a[href], input, select, textarea, [role='button']";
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
  const pinned = (el) => {
    for (let e = el; e; e = e.parentElement) {
      const p = getComputedStyle(e).position;
      if (p === "fixed" || p === "sticky") return true;
    }
    return false;
  };
  const W = innerWidth, H = innerHeight;
  const controls = [...document.querySelectorAll(SELECTOR)]
    .map((el) => ({ el, r: el.getBoundingClientRect() }))
    .filter(({ el, r }) => r.width > 0 && r.height > 0 && !hidden(el));
  const problems = [];
  for (const c of controls) {
    c.scroll = scroller(c.el);
    c.pinned = pinned(c.el);
    c.dragged = getComputedStyle(c.el).cursor === "grab";
    if (c.r.left < -1 || c.r.right > W + 1) problems.push("clipped sideways: " + describe(c.el) + " " + Math.round(c.r.left) + ".." + Math.round(c.r.right) + " of " + W);
    if (!c.scroll && (c.r.top < -1 || c.r.bottom > H + 1)) problems.push("clipped vertically: " + describe(c.el) + " " + Math.round(c.r.top) + ".." + Math.round(c.r.bottom) + " of " + H);
  }
  for (let i = 0; i < controls.length; i++) {
    for (let j = i + 1; j < controls.length; j++) {
      const a = controls[i], b = controls[j];
      if (a.el.contains(b.el) || b.el.contains(a.el)) continue;
      if (a.pinned !== b.pinned && (a.scroll || b.scroll)) continue;
      const w = Math.min(a.r.right, b.r.right) - Math.max(a.r.left, b.r.left);
      const h = Math.min(a.r.bottom, b.r.bottom) - Math.max(a.r.top, b.r.top);
      if (w <= 1 || h <= 1) continue;
      if (a.dragged && b.dragged) continue;
      if (a.dragged || b.dragged) {
        const [figure, control] = a.dragged ? [a, b] : [b, a];
        const x = Math.max(a.r.left, b.r.left) + w / 2, y = Math.max(a.r.top, b.r.top) + h / 2;
        const top = document.elementFromPoint(x, y);
        if (!top || !control.el.contains(top)) problems.push("covered: " + describe(control.el) + " under " + describe(figure.el));
        continue;
      }
      problems.push("overlap: " + describe(a.el) + " and " + describe(b.el));
    }
  }
  return { problems, controls: controls.length, width: W, height: H };
`;
