// Adds up the results of the interface, browser and end-to-end runners and the
// interface's dependency rules, and prints "N passed, N failed". A runner that
// left no result counts as failed.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";

const dir = process.argv[2];
let passed = 0;
let failed = 0;

const vitest = join(dir, "vitest.json");
if (existsSync(vitest)) {
  const r = JSON.parse(readFileSync(vitest, "utf8"));
  passed += r.numPassedTests;
  failed += r.numFailedTests;
  // A file that fails to load has no tests but still fails the run.
  failed += (r.testResults ?? []).filter((f) => f.status === "failed" && f.assertionResults.length === 0).length;
} else {
  failed += 1;
}

for (const name of ["browser.tap", "e2e.tap"]) {
  const file = join(dir, name);
  if (!existsSync(file)) {
    failed += 1;
    continue;
  }
  const tap = readFileSync(file, "utf8");
  const count = (key) => Number(tap.match(new RegExp(`^# ${key} (\\d+)$`, "m"))?.[1] ?? 0);
  passed += count("pass");
  failed += count("fail") + count("cancelled");
}

// The interface's dependency rules count as one result; a broken rule is
// listed here, since the run above only wrote the report.
// Its two reports: the rules between files, and the one between folders.
let depsClean = true;
for (const name of ["deps.json", "deps-folders.json"]) {
  const file = join(dir, name);
  if (!existsSync(file)) {
    depsClean = false;
    continue;
  }
  const { summary } = JSON.parse(readFileSync(file, "utf8"));
  const broken = summary.violations.filter((v) => v.rule.severity === "error");
  for (const v of broken) console.log(`dependency rule ${v.rule.name}: ${v.from} -> ${v.to}`);
  if (broken.length > 0 || summary.error > 0) depsClean = false;
}
if (depsClean) passed += 1;
else failed += 1;

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed > 0 ? 1 : 0);
