#!/usr/bin/env bash
# Installs the Debian packages a task needs; quick when they are already there.
# Usage: scripts/deps.sh build|test|demo|window|bench|sign
set -euo pipefail

build=(cmake ninja-build g++ pkg-config python3 clang-format
  g++-mingw-w64-x86-64-posix
  libgtest-dev googletest libxxhash-dev libcurl4-openssl-dev libcpp-httplib-dev libssl-dev libstb-dev unicode-data)
wine=(wine wine64)
window=(xvfb xdotool imagemagick x11-utils)
test=(clang libfuzzer-14-dev libclang-rt-14-dev openssl time xxhash nginx-light rsync)
bench=(xxhash aria2 nginx-light time zsync casync)
# Authenticode signing of the .exe (VORN_AUTHENTICODE_PFX).
sign=(osslsigncode)

want=()
for group in "$@"; do
  case "$group" in
    build) want+=("${build[@]}") ;;
    demo) want+=("${build[@]}" "${wine[@]}") ;;
    window) want+=("${build[@]}" "${wine[@]}" "${window[@]}") ;;
    test) want+=("${build[@]}" "${wine[@]}" "${window[@]}" "${test[@]}" "${sign[@]}") ;;
    bench) want+=("${build[@]}" "${wine[@]}" "${bench[@]}") ;;
    sign) want+=("${build[@]}" "${sign[@]}") ;;
    *) echo "deps.sh: unknown group $group" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
