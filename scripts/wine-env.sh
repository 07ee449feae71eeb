# Sourced by scripts: the Wine settings every run of the Windows build uses.
# The prefix is the project's own, made once per checkout. WINEPATH stays
# unset: it would hide a missing static link.
export WINEPREFIX="${WINEPREFIX:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/wineprefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
unset WINEPATH
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  echo "== preparing the Wine prefix $WINEPREFIX" >&2
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w || true
fi
# Keep one wineserver and Wine's own services alive for the whole run: a fresh
# server costs seconds, and services started by a test's first Wine process
# would inherit that test's output pipes and hold them open after it ends.
# Started here, they write nowhere. `wineserver -k` (end of scripts/test.sh) stops them.
wineserver -p 900 </dev/null >/dev/null 2>&1 || true
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
