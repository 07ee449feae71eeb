#!/usr/bin/env bash
# Rebuilds the generator and repaints assets/background.jpg and the application
# icon assets/revevuveduvo.ico (with its preview docs/icon-sizes.png); the same source
# gives the same bytes on every run.
set -euo pipefail
cd "$(dirname "$0")/../.."
[ -f build/linux/build.ninja ] || cmake -S . -B build/linux -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build/linux vorn-artgen >/dev/null
build/linux/bin/vorn-artgen assets/background.jpg 2122 1102
identify -format '%wx%h %[jpeg:sampling-factor] %b\n' assets/background.jpg 2>/dev/null || true
build/linux/bin/vorn-artgen --icon assets/revevuveduvo.ico docs/icon-sizes.png
