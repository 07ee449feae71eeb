#!/usr/bin/env bash
# Runs every fuzz target of build/fuzz from its seed corpus.
#   fuzz/run.sh --quick            a few seconds per target (part of scripts/test.sh)
#   fuzz/run.sh --long [SECONDS]   SECONDS per target, 300 by default
# New inputs are kept in build/fuzz/corpus/<target>/ and crashes in
# build/fuzz/crashes/<target>/; fuzz/corpus/ holds only the hand-made seeds.
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:---quick}" in
  --quick) secs=4 ;;
  --long) secs=${2:-300} ;;
  *) echo "usage: fuzz/run.sh --quick | --long [SECONDS]" >&2; exit 2 ;;
esac
scripts/build.sh fuzz
# One target per processor at a time: each runs single-threaded for its time.
jobs=$(nproc)
results=build/fuzz/results
rm -rf "$results"
mkdir -p "$results"
fuzz_one() {  # program: its run, and its line in $results/<name>
  local bin=$1 name result runs cov
  name=$(basename "$bin")
  local work=build/fuzz/corpus/$name crashes=build/fuzz/crashes/$name log=build/fuzz/$name.log
  mkdir -p "$work" "$crashes" "fuzz/corpus/$name"
  if "$bin" -max_total_time="$secs" -max_len=10000 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$crashes/" "$work" "fuzz/corpus/$name" >"$log" 2>&1; then
    result=ok
  else
    result=FAILED
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 || true)
  printf '%-20s %s: %s executions in %s s (%s)\n' "$name" "$result" "${runs:-?}" "$secs" "${cov:-cov: ?}" >"$results/$name"
  [ "$result" = ok ] || tail -n 30 "$log" >>"$results/$name"
}
running=0
for bin in build/fuzz/fuzz/*_fuzz; do
  fuzz_one "$bin" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait
status=0
for bin in build/fuzz/fuzz/*_fuzz; do
  name=$(basename "$bin")
  if [ -f "$results/$name" ]; then cat "$results/$name" >&2; else echo "$name: no result" >&2; status=1; fi
  grep -q "^$name *ok:" "$results/$name" 2>/dev/null || status=1
done
exit $status
