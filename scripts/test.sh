#!/usr/bin/env bash
# Builds everything and runs every test: native unit and black-box tests, the
# sanitizer build, the Windows build under Wine (unit, black-box and window
# tests), short fuzz runs, and the format check.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
start=$(date +%s)
scripts/build.sh linux windows
# The sanitizer and fuzz builds need only their test programs.
VORN_BUILD_TARGETS=unit_tests scripts/build.sh asan

status=0
run() { echo "== $*" >&2; "$@" || status=1; }
run ctest --test-dir build/linux -j "$(nproc)" --output-on-failure --timeout 600
run ctest --test-dir build/asan -j "$(nproc)" --output-on-failure -LE blackbox --timeout 600
# ThreadSanitizer over the code that shares state between threads: the
# updater's workers, the HTTP clients, deadlines and the window's event queue.
VORN_BUILD_TARGETS=unit_tests scripts/build.sh tsan
run env TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" build/tsan/bin/unit_tests --gtest_brief=1 \
  --gtest_filter='UiEventQueue*:UiFlow*:Patcher*:HttpSite*:Context*:Client*:ServerClient*:Net*:-PatcherSiteHostile*'
source scripts/wine-env.sh
run ctest --test-dir build/windows -j "$(nproc)" --output-on-failure --timeout 900
run fuzz/run.sh --quick  # builds the fuzz targets first
run scripts/check-format.sh
wineserver -k 2>/dev/null || true
echo "== tests took $(( $(date +%s) - start )) s; $([ $status -eq 0 ] && echo all passed || echo FAILURES)" >&2
exit $status
