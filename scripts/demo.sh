#!/usr/bin/env bash
# The launcher's main job, end to end on this machine: a development game
# server on loopback with a sample account and a published client, a client
# folder holding an older copy of that client, the launcher and a stand-in
# game client (the client stub, installed as Vorn.bin). The Windows launcher
# runs under Wine from the command line: server status, client update with
# progress, then the sign-in that writes the hand-off file and starts the
# client. The demo ends with what the client stub read from the hand-off.
#
# Usage: scripts/demo.sh [--native] [--window] [--keep]
#   --native  run the native Linux launcher and client stub instead of Wine
#   --window  sign in through the launcher window instead of the command line
#             (on $DISPLAY as player@vorn.example / hunter2; headless without one)
#   --keep    leave the demo's folders in place for a look afterwards
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

platform=windows
keep=0
final_step=cli  # what the launcher does once the client folder is set up
for arg in "$@"; do
  case "$arg" in
    --native) platform=linux ;;
    --keep) keep=1 ;;
    --window) final_step=window ;;
    -h | --help)
      sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    *)
      echo "demo.sh: unknown option $arg (try --help)" >&2
      exit 2
      ;;
  esac
done
if [ "$platform" = linux ] && [ "$final_step" = window ]; then
  echo "demo.sh: the window is the Windows launcher's; --native has none" >&2
  exit 2
fi

step() { printf '\n== %s\n' "$*" >&2; }

step "installing build tools and Wine (once)"
scripts/deps.sh demo
step "building the native tools and the Windows launcher"
scripts/build.sh linux windows

if [ "$platform" = windows ]; then
  source scripts/wine-env.sh
  launcher_build=$repo/dist/windows/revevuveduvo.exe
  stub_build=$repo/dist/windows/vorn-client-stub.exe
  launcher_name=revevuveduvo.exe
  launcher() { wine "./$launcher_name" "$@"; }
else
  launcher_build=$repo/dist/linux/revevuveduvo
  stub_build=$repo/dist/linux/vorn-client-stub
  launcher_name=revevuveduvo
  launcher() { "./$launcher_name" "$@"; }
fi

work=$(mktemp -d /tmp/vorn-demo.XXXXXX)
server_pid=
cleanup() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  if [ "$keep" = 1 ]; then
    echo "demo folders kept in $work" >&2
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Deterministic sample content: `size` bytes of lines naming the file and its version.
sample() {  # path size version
  mkdir -p "$(dirname "$1")"
  # yes ends on a broken pipe once head has enough; that is not a failure here.
  { yes "$(basename "$1") $3 -- sample client data for the launcher demo" || true; } | head -c "$2" >"$1"
}

step "making a server folder: one account and a published client (version 1.1)"
server=$work/server
mkdir -p "$server/client"
printf 'player@vorn.example\thunter2\t4242\tPlayer One\n' >"$server/accounts.txt"
sample "$server/client/data/maps.pak" 120000 1.1
sample "$server/client/data/sounds.pak" 60000 1.0
sample "$server/client/data/music.pak" 40000 1.1
sample "$server/client/System/Vorn.ini" 2000 1.0
printf 'Vorn client 1.1\n' >"$server/client/readme.txt"
(cd "$server" && find client -type f | sort | sed 's/^/  /') >&2

step "starting vorn-devserver on loopback"
"$repo/dist/linux/vorn-devserver" --listen 127.0.0.1:0 --http 127.0.0.1:0 "$server" \
  >"$work/devserver.out" 2>"$work/devserver.log" &
server_pid=$!
auth_port=
site_url=
for _ in $(seq 100); do
  auth_port=$(sed -n 's/^launcher port listening on .*:\([0-9]*\)$/\1/p' "$work/devserver.out")
  site_url=$(sed -n 's/^update site listening on \(.*\)$/\1/p' "$work/devserver.out")
  [ -n "$auth_port" ] && [ -n "$site_url" ] && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$auth_port" ] || [ -z "$site_url" ]; then
  echo "demo.sh: vorn-devserver did not start:" >&2
  cat "$work/devserver.log" >&2
  exit 1
fi
sed 's/^/  /' "$work/devserver.out" >&2

step "making a client folder: client 1.0, the launcher, and the client stub as Vorn.bin"
client="$work/Vorn Client"
mkdir -p "$client"
sample "$client/data/maps.pak" 110000 1.0
sample "$client/data/sounds.pak" 60000 1.0
sample "$client/System/Vorn.ini" 2000 1.0
printf 'Vorn client 1.0\n' >"$client/readme.txt"
cp "$launcher_build" "$client/$launcher_name"
cp "$stub_build" "$client/Vorn.bin"
cd "$client"
# The launcher writes its own settings file on the first start; point it at the devserver.
launcher -version
sed -i -e "s|^Host\( *\)= [^\r]*|Host\1= 127.0.0.1|" \
  -e "s|^; AuthPort\( *\)= [0-9]*|AuthPort\1= $auth_port|" \
  -e "s|^URL\( *\)= [^\r]*|URL\1= $site_url|" launcher.ini
grep -E '^(Version|Host|AuthPort|URL) ' launcher.ini | sed 's/^/  launcher.ini: /' >&2
find . -type f | sort | sed 's|^\./|  |' >&2

run() {
  printf '\n$ %s %s\n' "$launcher_name" "$*" >&2
  launcher "$@"
}

signin_cli() {
  rm -f vorn-client-report.txt
  run -status
  run -update
  run -email player@vorn.example -password hunter2 -worldid 1
  step "the client stub's report (what the game client read from System/DefaultSet.tmp)"
  for _ in $(seq 300); do
    [ -f vorn-client-report.txt ] && break
    sleep 0.1
  done
  if [ ! -f vorn-client-report.txt ]; then
    echo "demo.sh: the client stub left no report" >&2
    exit 1
  fi
  cat vorn-client-report.txt
}

case "$final_step" in
  cli) signin_cli ;;
  window) "$repo/scripts/demo-window.sh" --in "$client" --email player@vorn.example --password hunter2 ;;
esac
