#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need.
# Safe to run again: it installs only what is missing. Needs root (or sudo).
set -euo pipefail

native_pkgs=(cmake ninja-build g++ clang libclang-rt-14-dev googletest libgtest-dev libgmock-dev
             libbenchmark-dev libmimalloc-dev libjemalloc-dev libcereal-dev libinih-dev libmuparser-dev zlib1g-dev
             libsqlite3-dev libglib2.0-dev pkg-config libfuse3-dev libcurl4-openssl-dev)
windows_pkgs=(g++-mingw-w64-i686 libz-mingw-w64-dev wine wine32:i386 xvfb)

want=("${native_pkgs[@]}")
if [ "${TARNCORE_NATIVE_ONLY:-0}" != 1 ]; then want+=("${windows_pkgs[@]}"); fi

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
if printf '%s\n' "${missing[@]}" | grep -q ':i386$'; then
  dpkg --print-foreign-architectures | grep -qx i386 || $SUDO dpkg --add-architecture i386
fi
echo "setup: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
