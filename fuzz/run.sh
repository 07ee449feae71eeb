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
status=0
for bin in build/fuzz/fuzz/*_fuzz; do
  name=$(basename "$bin")
  work=build/fuzz/corpus/$name
  crashes=build/fuzz/crashes/$name
  mkdir -p "$work" "$crashes" "fuzz/corpus/$name"
  log=build/fuzz/$name.log
  if "$bin" -max_total_time="$secs" -max_len=10000 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$crashes/" "$work" "fuzz/corpus/$name" >"$log" 2>&1; then
    result=ok
  else
    result=FAILED
    status=1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 || true)
  printf '%-20s %s: %s executions in %s s (%s)\n' "$name" "$result" "${runs:-?}" "$secs" "${cov:-cov: ?}" >&2
  [ "$result" = ok ] || tail -n 30 "$log" >&2
done
exit $status
