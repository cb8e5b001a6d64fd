#!/usr/bin/env bash
# Measures what a cold Debug build of everything `make test` builds costs: a fresh build folder
# and no compiler cache. Prints the wall time, the CPU time of all compiler and linker processes
# (user + system: unlike wall time it barely changes with the machine's load or the job count),
# the summed job times per top-level folder, and the heaviest jobs.
#   scripts/build-cost.sh [cores, e.g. 0,1 (default) or "all"] [extra cmake arguments...]
# The compiler is the one a fresh build folder picks (clang 14 when installed); pass
# -DCMAKE_CXX_COMPILER=g++ to measure GCC.
# On two free cores the wall time is what a small machine takes; on a busy machine divide the
# CPU time by the cores to estimate it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cores=${1:-0,1}
shift || true
dir=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-build-cost.XXXXXX")
trap 'rm -rf "$dir"' EXIT

pin=()
if [ "$cores" = all ]; then
  jobs=$(nproc)
else
  jobs=$(awk -F, '{n=0; for (i=1;i<=NF;i++) { if ($i ~ /-/) { split($i,r,"-"); n+=r[2]-r[1]+1 } else n++ }; print n}' <<<"$cores")
  pin=(taskset -c "$cores")
fi

cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug "$@" >/dev/null
TIMEFORMAT='%R %U %S'
times=$( { time CCACHE_DISABLE=1 "${pin[@]}" cmake --build "$dir" -j "$jobs" >/dev/null; } 2>&1 )
read -r wall user sys <<<"$times"

printf 'cores %s (%s jobs): wall %.0f s, CPU %.0f s (user %.0f + system %.0f)\n' \
  "$cores" "$jobs" "$wall" "$(awk -v u="$user" -v s="$sys" 'BEGIN{print u+s}')" "$user" "$sys"
# .ninja_log lists a job once per output; a job is its (start, end, mtime) triple.
awk 'NR>1 { k=$1" "$2" "$3; if (k in seen) next; seen[k]=1; d=($2-$1)/1000; sum+=d; n++;
            split($4, p, "/"); area[p[1]]+=d; if ($4 !~ /\.o$/) links+=d }
     END { printf "%d jobs, summed %.0f s (links and generators %.0f s)\n", n, sum, links;
           for (a in area) if (area[a] >= 1) printf "  %-12s %6.0f s\n", a, area[a] }' "$dir/.ninja_log"
echo "heaviest jobs:"
awk 'NR>1 { printf "  %6.1f s %s\n", ($2-$1)/1000, $4 }' "$dir/.ninja_log" | sort -k1,1 -rn | head -5
