#!/usr/bin/env bash
# Runs a command on an X server of its own. Tests that grab keys or the pointer on the server, or
# capture the whole screen, must meet no other test's windows or grabs, which they would on the
# one server the xvfb-labelled tests share. -displayfd lets the server pick a free display itself,
# so parallel runs never race for one.
set -uo pipefail
dir=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$dir/display" 2>"$dir/log" &
server=$!
cleanup() {
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
for _ in $(seq 1 200); do
  [ -s "$dir/display" ] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.05
done
if [ ! -s "$dir/display" ]; then
  echo "with-own-display: the X server did not start" >&2
  cat "$dir/log" >&2
  exit 1
fi
DISPLAY=":$(head -n1 "$dir/display")" "$@"
