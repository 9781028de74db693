#!/usr/bin/env bash
# Whole-program figures of the platform layer: cold start to first paint and
# idle memory of all processes, each beside a bare WebKitGTK program's
# (bench/webkit_bare_start.cpp) as a ratio; with Debian's foliate installed,
# memory with a book open beside it; command round trips from the page.
# PELIO_BENCH_VERBOSE=1 also shows each process's share on standard error.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
if [ -n "${PELIO_BENCH_VERBOSE:-}" ]; then errors=/dev/stderr; else errors=/dev/null; fi
NO_AT_BRIDGE=1 timeout 600 xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- \
  node bench/platform-bench.mjs 2>"$errors" | grep -E '^(BENCH|skipped) '
exit "${PIPESTATUS[0]}"
