#!/usr/bin/env bash
# The launcher's main job on this machine: builds what is needed and runs the
# Windows launcher under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh demo
scripts/build.sh linux windows
source scripts/wine-env.sh
dir=$(mktemp -d /tmp/vorn-demo.XXXXXX)
trap 'rm -rf "$dir"' EXIT
cp dist/windows/revevuveduvo.exe "$dir/"
cd "$dir"
wine ./revevuveduvo.exe -version
wine ./revevuveduvo.exe -h
