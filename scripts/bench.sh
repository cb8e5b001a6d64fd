#!/usr/bin/env bash
# Runs every benchmark program of the build folder given as $1.
set -euo pipefail
build=$(cd "${1:-build-release}" && pwd)
shopt -s nullglob
for bench in "$build"/bench/*_bench; do
  echo "== $(basename "$bench")"
  QT_QPA_PLATFORM=offscreen "$bench"
done
