#!/usr/bin/env bash
# Installs everything the build, the program and the tests need on Debian 12.
# Idempotent: on a ready machine it checks and returns within seconds.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

packages=(
  # toolchain
  build-essential make cmake ninja-build pkg-config git ca-certificates
  # native dependencies
  libgtk-3-dev libwebkit2gtk-4.1-dev libcurl4-openssl-dev libarchive-dev libbrotli-dev
  libssl-dev libicu-dev nlohmann-json3-dev libsodium-dev libstemmer-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth x11-utils dbus dbus-x11 at-spi2-core webkit2gtk-driver chromium libx11-dev libxtst-dev
  python3 python3-onnx python3-numpy sentencepiece libsentencepiece-dev libfst-tools
  epubcheck sox libopenblas-dev clang libclang-rt-14-dev
  # installing and updating: the desktop's validators and launchers, update
  # signatures and the tests' certificates, screenshots of the whole screen
  desktop-file-utils appstream xdg-utils libglib2.0-bin minisign openssl gstreamer1.0-tools
  # media recording in the web view (MP4 muxing, AAC and H.264 encoders), and
  # the headers of the GStreamer plug-in that fills in what GStreamer 1.22 lacks
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav gstreamer1.0-plugins-ugly
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  # the interface build
  nodejs npm
)
# What an installed program needs at run time (the README lists the same).
while read -r p; do packages+=("$p"); done < <(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' tools/packaging/runtime-packages.txt)

missing=()
for p in "${packages[@]}"; do
  status="$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)"
  [ "$status" = "installed" ] || missing+=("$p")
done
# Node and npm may come from outside Debian (a newer Node ships npm itself).
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do
    case "$p" in nodejs|npm) ;; *) filtered+=("$p") ;; esac
  done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm ci only when the lock file changed since the last install.
npm_install() {
  local dir="$1" lock="$1/package-lock.json" stamp="$1/node_modules/.pelio-lock"
  if [ -f "$stamp" ] && cmp -s "$lock" "$stamp"; then return 0; fi
  echo "setup: npm ci in ${dir#"$root"/}"
  (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$lock" "$stamp"
}

# Prebuilt sherpa-onnx libraries go into the build tree, not the source tree.
mkdir -p "$root/build/native-deps"
cp "$root/tools/native-deps/package.json" "$root/tools/native-deps/package-lock.json" "$root/build/native-deps/"
npm_install "$root/build/native-deps"

npm_install "$root/ui"
