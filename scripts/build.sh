#!/usr/bin/env bash
# Builds one or more configurations: linux (native launcher, tools and tests),
# asan (native tests with AddressSanitizer and UBSan), tsan (ThreadSanitizer),
# windows (the .exe and its tests, cross-compiled with mingw-w64), fuzz
# (libFuzzer targets, clang). Default: linux windows. linux and windows also
# make build/<config>/testkey/revevuveduvo[.exe], the launcher keyed with the
# test-only manifest key of tests/keys, for the black-box tests.
#
# --key FILE (linux and windows): also the launcher keyed with the public
# key in FILE (as vorn-manifest --keygen writes it), put in
# dist/keyed/<config>/; only it is built. The launcher in dist/<config>/ stays
# unkeyed, so the tests never run a keyed program by mistake.
set -euo pipefail
key=
configs=()
while [ $# -gt 0 ]; do
  case "$1" in
    --key) [ $# -ge 2 ] || { echo "build.sh: --key needs a public key file" >&2; exit 2; }
           key=$2; shift 2 ;;
    --key=*) key=${1#--key=}; shift ;;
    *) configs+=("$1"); shift ;;
  esac
done
if [ -n "$key" ]; then
  for cfg in ${configs[@]:-linux windows}; do
    case "$cfg" in
      linux|windows) ;;
      *) echo "build.sh: --key builds linux or windows, not $cfg" >&2; exit 2 ;;
    esac
  done
  [ -f "$key" ] || { echo "build.sh: $key: no such file" >&2; exit 2; }
  key=$(cd "$(dirname "$key")" && pwd)/$(basename "$key")
fi
# The script may be reached through a link (the docs test does): the project is where the file is.
cd "$(dirname "$(readlink -f "$0")")/.."
jobs=$(nproc)
configure() {  # dir, extra cmake args...
  local dir=$1; shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  fi
}
# The sanitizer and fuzz builds exist only to run tests, so they compile their
# sources in batches (one compiler run per eight files): a fraction of the
# time, since most of it goes to the headers every file includes. VORN_UNITY=ON
# does the same for a linux or windows build folder made now (scripts/test.sh
# sets it); a folder keeps what it was made with, and one made without it
# rebuilds only the files an edit touches.
unity=(-DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=8)
main_unity=()
[ "${VORN_UNITY:-OFF}" = ON ] && main_unity=("${unity[@]}")
for what in "${configs[@]:-linux windows}"; do
  for cfg in $what; do
    # One build at a time per folder: the docs test runs the keyed build while
    # scripts/test.sh may be building the same folder, and two ninjas (or a
    # configure under a running ninja) in one folder spoil each other's work.
    mkdir -p build
    exec 9>"build/.$cfg.lock"
    flock 9
    case "$cfg" in
      linux) configure build/linux "${main_unity[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo ;;
      asan) configure build/asan "${unity[@]}" -DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZE=ON -DVORN_DIST_DIR="$PWD/build/asan/dist" ;;
      tsan) configure build/tsan "${unity[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_TSAN=ON -DVORN_DIST_DIR="$PWD/build/tsan/dist" ;;
      windows) configure build/windows "${main_unity[@]}" -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake ;;
      fuzz) configure build/fuzz "${unity[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
              -DVORN_FUZZ=ON -DVORN_DIST_DIR="$PWD/build/fuzz/dist" ;;
      *) echo "build.sh: unknown configuration $cfg" >&2; exit 2 ;;
    esac
    targets=${VORN_BUILD_TARGETS:-}
    if [ -n "$key" ]; then
      # Set on every run, so that the key given now is the one built in.
      cmake -S . -B "build/$cfg" -DVORN_KEYED_BUILD_KEY="$(tr -d ' \t\r\n' < "$key")" >/dev/null
      targets=revevuveduvo_keyed
    fi
    echo "== building $cfg${key:+ keyed with $key}" >&2
    # VORN_BUILD_TARGETS limits a build to some targets (default: all).
    ninja -C "build/$cfg" -j "$jobs" $targets >/dev/null || ninja -C "build/$cfg" -j1 $targets
    if [ -n "$key" ]; then
      echo "== dist/keyed/$cfg/revevuveduvo$([ "$cfg" = windows ] && echo .exe || true):" \
           "manifest key $(base64 -d "$key" | sha256sum | cut -c1-16)" >&2
    fi
  done
done
