#!/usr/bin/env bash
# Packs an installed program folder (cmake --install ... --component pelio-app)
# as an update package: a gzip-compressed tar of the folder's contents, the
# program and the marker at its top level. Names are sorted and owners, times
# and the gzip header fixed, so the same folder always gives the same bytes.
#
#   bash tools/packaging/package.sh <folder> <package.tar.gz>
#
# SOURCE_DATE_EPOCH, when set, is the time every entry carries; otherwise
# the program's own modification time.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: package.sh <installed program folder> <package.tar.gz>" >&2
  exit 2
fi
folder="$1"
out="$2"

if [ ! -x "$folder/pelio" ] || [ -d "$folder/pelio" ]; then
  echo "package.sh: $folder holds no program \"pelio\"" >&2
  exit 1
fi
if [ ! -f "$folder/.pelio-install" ]; then
  echo "package.sh: $folder has no marker .pelio-install, so the updater would refuse it" \
       "(configure with -DPELIO_UPDATABLE_INSTALL=ON)" >&2
  exit 1
fi

epoch="${SOURCE_DATE_EPOCH:-$(stat -c %Y "$folder/pelio")}"
tmp="$out.tmp.$$"
trap 'rm -f "$tmp"' EXIT
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$epoch" --format=gnu \
    -C "$folder" -cf - . | gzip -n -9 > "$tmp"
mv "$tmp" "$out"
trap - EXIT
echo "$out"
