#!/usr/bin/env bash
# Whole-program figures of the platform layer: cold start to first paint,
# command round trips from the page and idle memory of all processes; and,
# to read the first paint against, the start of a bare WebKitGTK program
# (median of three, each with a fresh home and session bus as the program's).
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
NO_AT_BRIDGE=1 timeout 300 xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- \
  node bench/platform-bench.mjs 2>/dev/null | grep '^BENCH '
status="${PIPESTATUS[0]}"

bare="build/bench/webkit_bare_start"
if [ -x "$bare" ]; then
  figures=()
  for _ in 1 2 3; do
    home="$(mktemp -d)"
    figure="$(HOME="$home" XDG_CACHE_HOME="$home/cache" NO_AT_BRIDGE=1 timeout 60 \
      xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$bare" 2>/dev/null | awk '/^BENCH/ {print $3}')"
    rm -rf "$home"
    [ -n "$figure" ] && figures+=("$figure")
  done
  if [ "${#figures[@]}" -eq 3 ]; then
    echo "BENCH webkit_bare_load_ms $(printf '%s\n' "${figures[@]}" | sort -n | sed -n 2p) ms"
  else
    echo "webkit_bare_start did not finish" >&2
    status=1
  fi
fi
exit "$status"
