// A build step for foliate-js 1.0.1's paginator, applied as the page is
// bundled (node_modules stays as npm installed it). After every page turn the
// paginator stays locked 100 ms longer and drops any turn asked for
// meanwhile, so quick clicks or a held arrow key turn fewer pages than asked.
// The reader queues turns itself (ui/reader/pageTurns.ts), so the lock only
// needs to last while a turn runs: the wait is left out. The build fails when
// the package no longer holds the line, so a new version is looked at again.
//
//   import { foliateTurnLock } from "../tools/foliate/turnLock.mjs";
//   plugins: [foliateTurnLock()]

const PAGINATOR = /[\\/]node_modules[\\/]foliate-js[\\/]paginator\.js$/;
const WAIT_AFTER_TURN = "if (shouldGo || !this.hasAttribute('animated')) await wait(100)";

/** The paginator's source without the wait after a turn; throws when the line is not there once. */
export function dropWaitAfterTurn(source) {
  const at = source.indexOf(WAIT_AFTER_TURN);
  if (at < 0 || source.indexOf(WAIT_AFTER_TURN, at + 1) >= 0) {
    throw new Error(`foliate-js/paginator.js does not hold "${WAIT_AFTER_TURN}" exactly once: see tools/foliate/turnLock.mjs`);
  }
  return source.slice(0, at) + "/* no wait after a turn: the reader queues turns */" + source.slice(at + WAIT_AFTER_TURN.length);
}

/** A Vite (Rollup) plugin applying dropWaitAfterTurn to the paginator module. */
export function foliateTurnLock() {
  return {
    name: "pelio-foliate-turn-lock",
    enforce: "pre",
    transform(code, id) {
      if (!PAGINATOR.test(id.split("?")[0])) return null;
      return { code: dropWaitAfterTurn(code), map: null };
    },
  };
}
