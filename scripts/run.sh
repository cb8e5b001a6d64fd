#!/usr/bin/env bash
# Starts the local stand-in service on 127.0.0.1, then the app against it; stops the service when
# the app exits.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "make run needs a display; without one, use: xvfb-run make run"
  exit 1
fi

port=${OSTREL_SERVICE_PORT:-8787}
export OSTREL_SERVICE_PORT=$port
export OSTREL_SERVICE_DATA=${OSTREL_SERVICE_DATA:-${XDG_DATA_HOME:-$HOME/.local/share}/ostrel-service}
export OSTREL_SERVICE_ORIGIN=${OSTREL_SERVICE_ORIGIN:-http://127.0.0.1:$port}
export OSTREL_SERVICE_DEV_QR=${OSTREL_SERVICE_DEV_QR:-1}

"$build/service/ostrel-service" &
service_pid=$!
trap 'kill "$service_pid" 2>/dev/null; wait "$service_pid" 2>/dev/null || true' EXIT

for _ in $(seq 1 50); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
  kill -0 "$service_pid" 2>/dev/null || { echo "the stand-in service did not start"; exit 1; }
  sleep 0.1
done

if [ "$OSTREL_SERVICE_DEV_QR" = "1" ]; then
  cat <<EOF
QR sign-in: no phone takes part here, so the service plays it. Open the QR page of the app; the
service prints the session's code. Then, as an existing user (one who signed in by code once, or
one of OSTREL_SERVICE_DEV_ACCOUNTS):
  curl -s -X POST -H 'Content-Type: application/json' -d '{"user_id": "usr_..."}' \\
    http://127.0.0.1:$port/v1/dev/qr/<code>/scan
and the same with .../confirm to sign in, or .../reject to refuse.
EOF
fi

"$build/host/ostrel"
