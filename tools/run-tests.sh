#!/usr/bin/env bash
# Runs every test layer, keeps going past a failing one, and ends with ctest's
# summary and one "N passed, N failed" line for the other runners.
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
out="$root/build/test-results"
rm -rf "$out"
mkdir -p "$out"
status=0

# 1. C++ (GoogleTest under ctest); slow tests carry the label "slow" and run too.
ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 600 2>&1 | tee "$out/ctest.log"
[ "${PIPESTATUS[0]}" -eq 0 ] || status=1

# 2. Interface unit tests.
(cd ui && npx vitest run --reporter=default --reporter=json --outputFile.json="$out/vitest.json")
[ $? -eq 0 ] || status=1

# 3. Interface browser tests (Chromium, fake core), the fixture generators, the packaging tools and
#    the checks of the release page's assets.
(cd ui && node --test --test-concurrency=1 --test-timeout=120000 \
   --test-reporter=spec --test-reporter-destination=stdout \
   --test-reporter=tap --test-reporter-destination="$out/browser.tap" browser-tests/ ../tools/fixtures/tests/ ../tools/checks/ ../tools/packaging/tests/)
[ $? -eq 0 ] || status=1

# 4. The interface's dependency rules: entries, layer direction, no cycles,
#    core calls only inside ui/platform/. The report goes to a file; the
#    summary lists broken rules and counts the check as one result.
(cd ui && npm run --silent lint:deps -- --output-type json --output-to "$out/deps.json")
[ $? -eq 0 ] || status=1

# 5. End-to-end: the real program under Xvfb with its own session bus.
NO_AT_BRIDGE=1 timeout 1200 xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- \
  node --test --test-concurrency=1 --test-timeout=600000 \
   --test-reporter=spec --test-reporter-destination=stdout \
   --test-reporter=tap --test-reporter-destination="$out/e2e.tap" e2e/
[ $? -eq 0 ] || status=1

summary="$(node tools/test-summary.mjs "$out")" || status=1
echo
grep -E '^[0-9]+% tests passed' "$out/ctest.log" || echo "ctest: no summary (the C++ tests did not run)"
echo "$summary"
exit $status
