#!/usr/bin/env bash
# Usage: scripts/crash_sweep.sh [build-dir] [gtest filter]
# The long crash-point sweep: the applying copy killed at every
# file-system-changing call of each run (or 300 points and every call around
# a rename or fsync when a run has more than 3000), a normal run after each
# kill, the installation checked. Prints one row per run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build/werror}
filter=${2:-CrashPoints.*}
cmake --build "$dir" --target test_crash -j 2 >/dev/null
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
ZYT_CRASH_SWEEP=full "$dir/test_crash" --gtest_filter="$filter" >"$log" 2>&1 || status=$?
printf '%-20s %8s %8s %8s %11s\n' run calls tried killed consistent
sed -n 's/^CRASH-SWEEP \([^ ]*\) calls=\([0-9]*\) tried=\([0-9]*\) killed=\([0-9]*\) consistent=\([0-9]*\)$/\1 \2 \3 \4 \5/p' "$log" |
    while read -r run calls tried killed consistent; do
        printf '%-20s %8s %8s %8s %11s\n' "$run" "$calls" "$tried" "$killed" "$consistent"
    done
if [ "$status" -ne 0 ]; then
    echo "Inconsistent points (or a failed run):"
    grep -E '^point [0-9]+|^  |Failure' "$log" || tail -50 "$log"
fi
exit "$status"
