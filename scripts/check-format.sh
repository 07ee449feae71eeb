#!/usr/bin/env bash
# Fails when a C++ file of the project is not clang-format clean.
set -euo pipefail
cd "$(dirname "$0")/.."
files=$(git ls-files -co --exclude-standard '*.cc' '*.h' | grep -v '^build/' || true)
[ -z "$files" ] && exit 0
bad=$(clang-format --dry-run $files 2>&1 | grep -c 'warning:' || true)
if [ "$bad" != 0 ]; then
  clang-format --dry-run $files 2>&1 | grep 'warning:' | cut -d: -f1 | sort -u >&2
  echo "clang-format: $bad places to fix (run: clang-format -i FILES)" >&2
  exit 1
fi
