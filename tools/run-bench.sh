#!/usr/bin/env bash
# Runs every benchmark and prints each figure as "BENCH <name> <value> <unit>".
# Google Benchmark programs are named bench_* in build/bench; scripts are
# bench/*.bench.sh and print BENCH lines themselves.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
status=0
shopt -s nullglob
for exe in build/bench/bench_*; do
  [ -x "$exe" ] || continue
  "$exe" --benchmark_format=json 2>/dev/null \
    | node -e '
      let s = ""; process.stdin.on("data", (d) => (s += d)).on("end", () => {
        const r = JSON.parse(s);
        for (const b of r.benchmarks) {
          if (b.run_type === "aggregate" && b.aggregate_name !== "mean") continue;
          const unit = b.time_unit;
          console.log(`BENCH ${b.name.replace(/\s+/g, "_")} ${b.real_time.toFixed(3)} ${unit}`);
          for (const [k, v] of Object.entries(b)) if (k.endsWith("_per_second")) console.log(`BENCH ${b.name}/${k} ${v.toFixed(1)} 1/s`);
        }
      });' || status=1
done
for script in bench/*.bench.sh; do
  bash "$script" || status=1
done
exit $status
