#!/usr/bin/env bash
# The launcher window signing in, writing the hand-off and starting the
# stand-in game client, which reports what it received.
#
#   scripts/demo-window.sh [--auto]  the whole main job through the window
#                                    (scripts/demo.sh --window)
#   scripts/demo-window.sh --in DIR [--email E --password P] [--auto]
#                                    only the window part, in a client folder
#                                    that is already set up (launcher.ini
#                                    pointing at a running server)
#   --auto  a private Xvfb screen; xdotool types the sign-in; screenshots in
#           test-artifacts/demo-window/. First a sign-in whose update cannot
#           reach the site: the failure stays on screen past a status poll and
#           the game is not started; then the real sign-in.
# Without a DISPLAY, --auto is implied.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
auto=0
in=""
email=player@vorn.example
password=hunter2
while [ $# -gt 0 ]; do
  case "$1" in
    --auto) auto=1 ;;
    --in) in=$2; shift ;;
    --email) email=$2; shift ;;
    --password) password=$2; shift ;;
    *) echo "demo-window.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
[ -z "${DISPLAY:-}" ] && auto=1
if [ -z "$in" ]; then
  # The server and the client folder come from the main job's own setup.
  if [ $auto = 1 ]; then exec env -u DISPLAY scripts/demo.sh --window; fi
  exec scripts/demo.sh --window
fi
[ $auto = 1 ] && scripts/deps.sh window
source scripts/wine-env.sh

work=$(mktemp -d /tmp/vorn-demo-window.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

client=$(cd "$in" && pwd)

shots=$repo/test-artifacts/demo-window
if [ $auto = 1 ]; then
  mkdir -p "$shots"
  Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp > "$work/display" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
  export DISPLAY=:$(cat "$work/display")
fi

find_window() {
  for _ in $(seq 150); do
    wid=$(xdotool search --name ' Launcher$' 2>/dev/null | head -1) && [ -n "$wid" ] && break
    sleep 0.2
  done
  geo=$(xdotool getwindowgeometry "$wid" | sed -n 's/.*Position: \([0-9]*\),\([0-9]*\).*/\1 \2/p')
  read -r wx wy <<<"$geo"
}

if [ $auto = 1 ] && grep -q '^URL *= *[^ ]' "$client/launcher.ini"; then
  echo "== a sign-in whose update fails: the site is unreachable"
  cp "$client/launcher.ini" "$work/launcher.ini"
  sed -i "s|^URL\( *\)= [^\r]*|URL\1= http://127.0.0.1:9/|" "$client/launcher.ini"
  (cd "$client" && wine ./revevuveduvo.exe) &
  failing=$!
  find_window
  sleep 3
  xdotool mousemove $((wx + 600)) $((wy + 105)) click 1 type --delay 20 "$email"
  xdotool mousemove $((wx + 600)) $((wy + 139)) click 1 type --delay 20 "$password"
  xdotool mousemove $((wx + 530)) $((wy + 330)) key Return
  sleep 12  # the failure, then a status poll that leaves it in place
  import -window root "$shots/0-update-failed.png"
  [ -f "$client/vorn-client-report.txt" ] && { echo "demo-window.sh: the old client was started" >&2; exit 1; }
  echo "== the window stayed open with the failure on screen; the game was not started"
  xdotool key Escape
  wait "$failing" || true
  cp "$work/launcher.ini" "$client/launcher.ini"
fi

echo "== opening the launcher window"
(cd "$client" && wine ./revevuveduvo.exe; echo "== launcher exited with code $?") &
launcher=$!

if [ $auto = 1 ]; then
  find_window
  sleep 3  # the first status poll
  import -window root "$shots/1-online.png"
  xdotool mousemove $((wx + 600)) $((wy + 105)) click 1 type --delay 20 "$email"
  xdotool mousemove $((wx + 600)) $((wy + 139)) click 1 type --delay 20 "$password"
  xdotool mousemove $((wx + 530)) $((wy + 330))
  import -window root "$shots/2-typed.png"
  xdotool key Return
  echo "== screenshots in $shots"
fi

wait "$launcher"
echo "== the client's report:"
for _ in $(seq 50); do [ -f "$client/vorn-client-report.txt" ] && break; sleep 0.2; done
cat "$client/vorn-client-report.txt" 2>/dev/null || echo "(no report: the client was not started)"
echo "== launcher.ini after the sign-in:"
sed -n '/\[Credentials\]/,/^$/p' "$client/launcher.ini"
