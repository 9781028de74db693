#!/usr/bin/env bash
# Headline figures of the Tavlin engine at the real model's dimensions
# (prefill, step time, real-time factor, bandwidth floor), as BENCH lines.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
exec "$root/build/bench/bench_tavlin_session" --bench_lines
