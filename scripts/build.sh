#!/usr/bin/env bash
# Builds one or more configurations: linux (native launcher, tools and tests),
# asan (native tests with AddressSanitizer and UBSan), tsan (ThreadSanitizer),
# windows (the .exe and its tests, cross-compiled with mingw-w64), fuzz
# (libFuzzer targets, clang). Default: linux windows. linux and windows also
# make build/<config>/testkey/revevuveduvo[.exe], the launcher keyed with the
# test-only manifest key of tests/keys, for the black-box tests.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
configure() {  # dir, extra cmake args...
  local dir=$1; shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  fi
}
# The sanitizer and fuzz builds exist only to run tests, so they compile their
# sources in batches (one compiler run per eight files): a fraction of the
# time, since most of it goes to the headers every file includes.
unity=(-DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=8)
for what in "${@:-linux windows}"; do
  for cfg in $what; do
    case "$cfg" in
      linux) configure build/linux -DCMAKE_BUILD_TYPE=RelWithDebInfo ;;
      asan) configure build/asan "${unity[@]}" -DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZE=ON -DVORN_DIST_DIR="$PWD/build/asan/dist" ;;
      tsan) configure build/tsan "${unity[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_TSAN=ON -DVORN_DIST_DIR="$PWD/build/tsan/dist" ;;
      windows) configure build/windows -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake ;;
      fuzz) configure build/fuzz "${unity[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
              -DVORN_FUZZ=ON -DVORN_DIST_DIR="$PWD/build/fuzz/dist" ;;
      *) echo "build.sh: unknown configuration $cfg" >&2; exit 2 ;;
    esac
    echo "== building $cfg" >&2
    # VORN_BUILD_TARGETS limits a build to some targets (default: all).
    ninja -C "build/$cfg" -j "$jobs" ${VORN_BUILD_TARGETS:-} >/dev/null || ninja -C "build/$cfg" -j1 ${VORN_BUILD_TARGETS:-}
  done
done
