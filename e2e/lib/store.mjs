// The Store's page in the test program: its services at a loopback stand-in,
// the toasts it shows, and where to click.
//
//   await openStoreWithStandIn(session, service.origin);
//   await session.clickAt(await session.waitFor(centreOf("return document.querySelector('.x');")));
//   await session.execute("return window.__toasts");   // every toast message shown since

/**
 * Points the page's web service and hosted database at `origin`, skips the
 * starter book, loads the page again and keeps every toast message from then
 * on in window.__toasts (toasts close after five seconds).
 */
export async function openStoreWithStandIn(session, origin) {
  await session.waitFor("return document.readyState === 'complete'");
  await session.reload(
    `localStorage.setItem("pelio.settings.loopback", arguments[0]); localStorage.setItem("pelio.starter-book.checked", "1")`,
    [JSON.stringify({ webServiceOrigin: origin, dbApiUri: origin })],
    30_000,
  );
  await session.waitFor("return !!window.__pelioServiceDouble && [...document.querySelectorAll('.navigation-rail .rail-item')].some((b) => b.textContent.trim() === 'Store')", 30_000);
  await session.execute(`window.__toasts = [];
    new MutationObserver(() => {
      for (const t of document.querySelectorAll('.toast__message')) if (!t.dataset.seen) { t.dataset.seen = "1"; window.__toasts.push(t.textContent); }
    }).observe(document.body, { childList: true, subtree: true });
    return true;`);
}

/**
 * A script that gives the centre of the element `find` (a script body
 * returning it) once it is shown and enabled, scrolled into view; else null.
 */
export function centreOf(find) {
  return `const el = (() => { ${find} })(); if (!el || el.disabled) return null; el.scrollIntoView({ block: "center" }); const r = el.getBoundingClientRect(); return r.width > 0 && { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };`;
}

/** A script body giving the first element of `selector` whose trimmed text is `text`. */
export const byText = (selector, text) => `return [...document.querySelectorAll(${JSON.stringify(selector)})].find((el) => el.textContent.trim() === ${JSON.stringify(text)});`;
