#!/usr/bin/env bash
# Prints the deployment lines (size and SHA-256) of a Tavlin release set, for
# a packager's deployment file:
#
#   bash tools/packaging/tavlin-digests.sh ~/tavlin-weights-v1 >> release.env
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: tavlin-digests.sh <folder holding the five Tavlin release files>" >&2
  exit 2
fi
folder="$1"
# Setting name and file name, in download order.
files=(
  "WEIGHTS tavlin-en-35m.fp16.safetensors"
  "TOKENIZER tokenizer.model"
  "VOICE_F1 tavlin-en-f1.npy"
  "VOICE_M1 tavlin-en-m1.npy"
  "LICENSE WEIGHTS_LICENSE.md"
)
for entry in "${files[@]}"; do
  read -r key name <<<"$entry"
  file="$folder/$name"
  if [ ! -f "$file" ]; then
    echo "tavlin-digests.sh: $file is missing" >&2
    exit 1
  fi
  echo "PELIO_TAVLIN_${key}_SIZE=$(stat -c %s "$file")"
  echo "PELIO_TAVLIN_${key}_SHA256=$(sha256sum "$file" | cut -d' ' -f1)"
done
