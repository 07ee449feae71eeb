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
# Keep one wineserver alive between the many short runs of a test: a fresh
# server costs seconds, a running one a fraction of that.
wineserver -p 60 >/dev/null 2>&1 || true
