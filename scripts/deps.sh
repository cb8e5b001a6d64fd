#!/usr/bin/env bash
# Installs the Debian packages listed in scripts/packages.txt that are not installed yet, and the
# npm packages of tests/package.json.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mapfile -t wanted < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' "$here/packages.txt" | grep -v '^$')

# One query for all of them: a query per package costs seconds on every `make`.
declare -A installed_now=()
while read -r pkg status; do
  [ "$status" = "installed" ] && installed_now[${pkg%%:*}]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${wanted[@]}" 2>/dev/null || true)
missing=()
for pkg in "${wanted[@]}"; do
  [ -n "${installed_now[$pkg]:-}" ] || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "deps: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
    sudo="sudo"
  fi
  echo "deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The npm clients that the tests labelled `node` run, exactly as tests/package-lock.json pins
# them; installed again only when the lock file changed.
tests_dir="$here/../tests"
if [ -f "$tests_dir/package-lock.json" ]; then
  if ! command -v npm >/dev/null; then
    echo "deps: npm is missing, so the tests labelled node will skip" >&2
  elif [ ! -f "$tests_dir/node_modules/.package-lock.json" ] ||
       [ "$tests_dir/package-lock.json" -nt "$tests_dir/node_modules/.package-lock.json" ]; then
    # The registry sometimes drops a connection mid-download; try again with growing pauses. If it
    # stays unreachable, the tests labelled node skip (they say so) rather than the whole run failing.
    installed=no
    for pause in 5 20 60 0; do
      echo "deps: npm ci in tests/"
      if (cd "$tests_dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error \
            --fetch-retries=4 --fetch-retry-mintimeout=2000 --fetch-retry-maxtimeout=20000); then
        installed=yes
        break
      fi
      [ "$pause" -eq 0 ] || { echo "deps: npm ci failed, trying again in ${pause} s" >&2; sleep "$pause"; }
    done
    if [ "$installed" = no ]; then
      rm -rf "$tests_dir/node_modules"
      echo "deps: the npm registry could not be reached; the tests labelled node will skip" >&2
    fi
  fi
fi
