#!/usr/bin/env bash
# Measures the updater on loopback, side by side with standard tools in the
# same run: hashing a current ~2 GiB client folder (-update vs xxhsum -H1),
# downloading ~2000 small and a few large files into an empty folder from
# nginx (-update vs aria2c -j8 and curl --parallel --parallel-max 8; and
# -update with the manifest's SHA-256 vs the same files listed without it, on
# loopback and from an nginx paced to 1 Gbit/s), the
# peak memory of -update, and the same download from a flaky vorn-testsite
# that breaks 5 % of all transfers halfway (-update vs aria2c -j8). Data goes to bench/out/ and is removed after.
#   bench/run.sh            the full run (about 2.5 GiB of disk while it runs)
#   bench/run.sh --small    a quick check of the script with little data
#   bench/run.sh --wine     also the Windows .exe under Wine (builds it too), first
#                           against vorn-winhttp-ref, a plain WinHTTP client (bench/wine_pair.py)
#   bench/run.sh --winhttp  only that pair: the .exe and vorn-winhttp-ref under Wine
#   bench/run.sh delta [--size MIB] [--cases abcdef] [--runs N] [--pace MBIT] [--tools zsync,casync] [--avg KIB,...]
#                           the launcher's chunked updates beside zsync and casync (see bench/delta.py)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh bench
if [ "${1:-}" = delta ]; then
  # The delta bench runs only these; the rest of the build is not its business.
  VORN_BUILD_TARGETS="${VORN_BUILD_TARGETS:-revevuveduvo vorn-manifest vorn-deltaplan}" scripts/build.sh linux
  exec python3 bench/delta.py "$@"
fi
scripts/build.sh linux
if [[ " $* " == *" --wine "* || " $* " == *" --winhttp "* ]]; then
  scripts/build.sh windows
  source scripts/wine-env.sh
fi
exec python3 bench/run.py "$@"
