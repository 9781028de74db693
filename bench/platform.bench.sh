#!/usr/bin/env bash
# Whole-program figures of the platform layer: cold start to first paint,
# command round trips from the page and idle memory of all processes.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
NO_AT_BRIDGE=1 timeout 300 xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- \
  node bench/platform-bench.mjs 2>/dev/null | grep '^BENCH '
exit "${PIPESTATUS[0]}"
