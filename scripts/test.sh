#!/usr/bin/env bash
# Builds everything and runs every test: native unit and black-box tests, the
# sanitizer builds, the Windows build under Wine (unit, black-box and window
# tests), short fuzz runs, and the format check.
#   scripts/test.sh          all of it (CI runs exactly this)
#   scripts/test.sh quick    the native build and its unit and black-box tests
#
# The tests spend most of their time waiting (deadlines, servers, Wine), so
# each test run starts in the background as soon as its build is done and runs
# while the next configuration compiles; the builds that share the machine
# with tests run at a lower priority, so a test gets the CPU when it needs it.
# A background step's output goes to build/test-logs/<step>.log (follow it
# with tail -f) and is printed when the step ends; the summary at the end has
# every step's wall-clock and CPU time.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-all}
case "$mode" in
  all | quick) ;;
  *) echo "usage: scripts/test.sh [quick]" >&2; exit 2 ;;
esac
scripts/deps.sh test
start=$(date +%s)
jobs=$(nproc)
logs=build/test-logs
rm -rf "$logs"
mkdir -p "$logs"
status=0
steps=()
declare -A pids=()

timed() {  # step, command...: the command, its wall-clock and CPU time kept in $logs/<step>.time
  local step=$1; shift
  /usr/bin/time -f '%e %U %S' -o "$logs/$step.time" "$@"
}
build() {  # step, build.sh arguments...: a build that fails ends the run
  local step=$1; shift
  echo "== $step" >&2
  steps+=("$step")
  if ! timed "$step" "$@"; then
    echo "== $step FAILED; waiting for the tests still running" >&2
    status=1
    finish_all
    summary
    exit 1
  fi
}
run() {  # step, command...: a test run in the foreground
  local step=$1; shift
  echo "== $step: $*" >&2
  steps+=("$step")
  timed "$step" "$@" || { echo "== $step FAILED" >&2; status=1; }
}
background() {  # step, command...: a test run in the background
  local step=$1; shift
  echo "== $step: $* (in the background, $logs/$step.log)" >&2
  steps+=("$step")
  timed "$step" "$@" >"$logs/$step.log" 2>&1 &
  pids[$step]=$!
}
finish() {  # step: waits for a background step and prints its output
  local step=$1 rc=0
  [ -n "${pids[$step]:-}" ] || return 0
  wait "${pids[$step]}" || rc=$?
  unset "pids[$step]"
  echo "== $step: finished" >&2
  cat "$logs/$step.log" >&2
  [ $rc -eq 0 ] || { echo "== $step FAILED" >&2; status=1; }
}
finish_all() {
  local step
  for step in "${!pids[@]}"; do finish "$step"; done
}
kill_tree() {  # pid: ends a process and every process below it
  local child
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do kill_tree "$child"; done
  kill "$1" 2>/dev/null || true
}
# Background steps ignore Ctrl-C (as every background command of a script
# does), so an interrupted run ends them itself.
interrupted() {
  local pid
  echo "== interrupted" >&2
  for pid in "${pids[@]}"; do kill_tree "$pid"; done
  exit 130
}
trap interrupted INT TERM
summary() {
  local step t total_cpu=0
  echo "== step                   wall s   CPU s" >&2
  for step in "${steps[@]}"; do
    # The last line: a failed command has a line of its own before it.
    t=$(tail -n 1 "$logs/$step.time" 2>/dev/null || true)
    printf '   %-20s %8s %7s\n' "$step" "$(echo "$t" | awk '{print $1}')" \
      "$(echo "$t" | awk '{printf "%.1f", $2 + $3}')" >&2
  done
  # Every process this script started and waited for, the helpers included.
  read -r -a stat </proc/$$/stat
  total_cpu=$(((stat[15] + stat[16]) / $(getconf CLK_TCK)))
  echo "== tests took $(($(date +%s) - start)) s (CPU ${total_cpu} s$([ "$mode" = quick ] || echo ", Wine's server not counted"));" \
    "$([ $status -eq 0 ] && echo all passed || echo FAILURES)" >&2
}

if [ "$mode" = quick ]; then
  build linux-build scripts/build.sh linux
  run linux-tests ctest --test-dir build/linux -j "$jobs" --output-on-failure --timeout 600
  summary
  exit $status
fi

# A fresh Wine prefix takes a while to set up; it gets ready during the builds.
background wine-prefix bash -c 'source scripts/wine-env.sh'
# Every build folder made here compiles in batches (scripts/build.sh says why).
export VORN_UNITY=ON
# The Windows tests are the longest run, so they start first: the native
# programs they talk to (the sites, the manifest tool, the client stand-in and
# the native launcher), then the .exe and its tests.
build linux-tools env VORN_BUILD_TARGETS="revevuveduvo vorn-devserver vorn-manifest vorn-testsite vorn-client-stub" \
  scripts/build.sh linux
build windows-build scripts/build.sh windows
finish wine-prefix
source scripts/wine-env.sh
# Everything below happens while it goes on.
background windows-tests ctest --test-dir build/windows -j "$jobs" --output-on-failure --timeout 900
build linux-build nice -n 19 scripts/build.sh linux
background linux-tests ctest --test-dir build/linux -j "$jobs" --output-on-failure --timeout 600
# The sanitizer builds need only their test programs. One native test run at a
# time, so the sanitizers' runs never crowd each other.
build asan-build env VORN_BUILD_TARGETS=unit_tests nice -n 19 scripts/build.sh asan
finish linux-tests
background asan-tests ctest --test-dir build/asan -j "$jobs" --output-on-failure -LE blackbox --timeout 600
build tsan-build env VORN_BUILD_TARGETS=unit_tests nice -n 19 scripts/build.sh tsan
finish asan-tests
# ThreadSanitizer over the code that shares state between threads: the
# updater's workers and the queue of their progress reports, the partial
# file's hashing thread, the two-thread chunking of an old file, the HTTP
# clients, deadlines and the window's event queue.
# The filter is in tests/tsan.filter, from which the build also takes the test
# files it compiles.
background tsan-tests env TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" build/tsan/bin/unit_tests --gtest_brief=1 \
  --gtest_filter="$(cat tests/tsan.filter)"
build fuzz-build nice -n 19 scripts/build.sh fuzz
finish tsan-tests
run fuzz fuzz/run.sh --quick
run format scripts/check-format.sh
finish_all
wineserver -k 2>/dev/null || true
summary
exit $status
