#!/usr/bin/env bash
# Runs every test of the build folder given as $1: tests labelled `xvfb` under a virtual X server,
# tests labelled `keyring` inside a private session bus with an unlocked keyring, tests labelled `dbus`
# inside a private session bus, the rest offscreen.
# Ends with one line "tests: N passed, M failed".
set -uo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
jobs=$(nproc)
passed=0
failed=0
status=0

count() { (cd "$build" && ctest -N "$@" 2>/dev/null | sed -n 's/^Total Tests: \([0-9]*\)$/\1/p'); }

run_ctest() {
  local log
  log=$(mktemp)
  "$@" 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  local line
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n1)
  if [ -n "$line" ]; then
    local total fail
    fail=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
    total=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
    passed=$((passed + total - fail))
    failed=$((failed + fail))
  fi
  [ "$rc" -eq 0 ] || status=1
  rm -f "$log"
}

if ! bash "$here/check-layers.sh"; then
  failed=$((failed + 1))
  status=1
fi

ctest_args=(--test-dir "$build" --output-on-failure --no-tests=ignore -j "$jobs")

run_ctest env QT_QPA_PLATFORM=offscreen ctest "${ctest_args[@]}" -LE 'xvfb|keyring|dbus'

if [ "$(count -L xvfb)" != "0" ]; then
  run_ctest xvfb-run -a -s "-screen 0 1600x1000x24" ctest "${ctest_args[@]}" -L xvfb -LE keyring
fi

if [ "$(count -L keyring)" != "0" ]; then
  run_ctest dbus-run-session -- bash "$here/with-keyring.sh" ctest "${ctest_args[@]}" -L keyring
fi

if [ "$(count -L dbus)" != "0" ]; then
  run_ctest dbus-run-session -- env QT_QPA_PLATFORM=offscreen ctest "${ctest_args[@]}" -L dbus -LE 'xvfb|keyring'
fi

echo "tests: $passed passed, $failed failed"
exit $status
