#!/usr/bin/env bash
# Headline figures of the half-precision gemv against memory bandwidth and
# OpenBLAS, as BENCH lines.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
exec "$root/build/bench/bench_tavlin_gemv" --bench_lines
