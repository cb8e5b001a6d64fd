#!/usr/bin/env bash
# Inside a session bus (dbus-run-session): starts a keyring daemon with data and runtime folders of
# its own, whose "login" keyring is created and unlocked with a throwaway password, then runs the
# given command.
set -euo pipefail
export XDG_DATA_HOME XDG_RUNTIME_DIR
XDG_DATA_HOME=$(mktemp -d)
XDG_RUNTIME_DIR=$(mktemp -d)
chmod 700 "$XDG_RUNTIME_DIR"
trap 'rm -rf "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"' EXIT
printf 'throwaway-test-keyring' | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
for _ in $(seq 1 50); do
  [ -e "$XDG_DATA_HOME/keyrings/login.keyring" ] && break
  sleep 0.1
done
"$@"
