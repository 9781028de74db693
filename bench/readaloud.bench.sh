#!/usr/bin/env bash
# Read-aloud figures in Chromium with the fake core: time to first audio,
# underruns and the largest gap between sentences at render speeds 0.3 and 0.95.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
timeout 300 node bench/readaloud-bench.mjs 2>/dev/null | grep '^BENCH '
exit "${PIPESTATUS[0]}"
