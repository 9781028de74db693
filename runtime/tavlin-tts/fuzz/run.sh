#!/usr/bin/env bash
# Builds the engine's byte-reader fuzz targets with clang (libFuzzer, ASan,
# UBSan) and runs each for a bounded number of inputs.
#   runtime/tavlin-tts/fuzz/run.sh [OUT_DIR] [RUNS]   (defaults: build/fuzz, 200000)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
engine="$(dirname "$here")"
out="${1:-$engine/../../build/fuzz}"
runs="${2:-200000}"
mkdir -p "$out"
cxx="${CLANGXX:-clang++}"
flags=(-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -I"$engine/include" -I"$engine/src")
sources=("$engine"/src/error.cpp "$engine"/src/json_reader.cpp "$engine"/src/safetensors.cpp
         "$engine"/src/config.cpp "$engine"/src/tokenizer.cpp "$engine"/src/voice.cpp)
# One object per engine source, shared by the three targets.
objs=()
for src in "${sources[@]}"; do
  obj="$out/$(basename "$src" .cpp).o"
  "$cxx" "${flags[@]/-fsanitize=fuzzer,/-fsanitize=fuzzer-no-link,}" -c "$src" -o "$obj" &
  objs+=("$obj")
done
wait
python3 "$here/make_seeds.py" "$out/seeds"
status=0
for target in safetensors tokenizer npy; do
  "$cxx" "${flags[@]}" "$here/${target}_fuzz.cpp" "${objs[@]}" -o "$out/${target}_fuzz"
  corpus="$out/corpus-$target"
  mkdir -p "$corpus"
  echo "fuzz: $target, $runs inputs"
  if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      "$out/${target}_fuzz" -runs="$runs" -max_len=4096 -seed=1 -rss_limit_mb=1024 -malloc_limit_mb=256 \
      -artifact_prefix="$out/${target}-" "$corpus" "$out/seeds/$target" > "$out/${target}.log" 2>&1; then
    echo "fuzz: $target FAILED, see $out/${target}.log"
    tail -40 "$out/${target}.log"
    status=1
  else
    tail -1 "$out/${target}.log"
  fi
done
exit $status
